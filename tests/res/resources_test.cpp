// The built-in resources: every id the windows load exists, with the pixel
// size the windows draw it at, and every dialog template is well formed.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QtEndian>

#include <set>

#include "res/dialog_templates.h"
#include "res/resource_ids.h"
#include "res/resources.h"

namespace {

// One expected resource: the type name passed to res::ResourceBytes, its id, and the pixel size
// the decoded image must have.
struct Picture {
  const char* type;
  int id;
  int width;
  int height;
};

// The sizes the windows rely on (stretch sources, unscaled copies, icons).
constexpr Picture kPictures[] = {
    {"BITMAP", res::IDB_ZOOM_PICTURE, 100, 100},     {"BITMAP", res::IDB_TITLE_STRIP, 1, 19},
    {"BITMAP", res::IDB_TITLE_CORNER, 65, 19},       {"BITMAP", res::IDB_SEPARATOR_RIGHT, 2, 21},
    {"BITMAP", res::IDB_BOTTOM_BAND, 1, 21},         {"BITMAP", res::IDB_SEPARATOR_LEFT, 2, 21},
    {"BITMAP", res::IDB_TAB_ACTIVE, 122, 21},        {"BITMAP", res::IDB_TAB_INACTIVE, 122, 21},
    {"BITMAP", res::IDB_TAB_FOCUSED, 122, 21},       {"BITMAP", res::IDB_SHEETBTN_FOCUSED, 67, 21},
    {"BITMAP", res::IDB_SHEETBTN_PRESSED, 67, 21},   {"BITMAP", res::IDB_SHEETBTN_NORMAL, 67, 21},
    {"BITMAP", res::IDB_SHEETBTN_DISABLED, 67, 21},  {"BITMAP", res::IDB_BTN_NORMAL_CENTER, 4, 40},
    {"BITMAP", res::IDB_BTN_NORMAL_LEFT, 5, 44},     {"BITMAP", res::IDB_BTN_NORMAL_RIGHT, 5, 44},
    {"BITMAP", res::IDB_BTN_PRESSED_CENTER, 4, 40},  {"BITMAP", res::IDB_BTN_PRESSED_LEFT, 5, 44},
    {"BITMAP", res::IDB_BTN_PRESSED_RIGHT, 5, 44},   {"BITMAP", res::IDB_BTN_FOCUSED_CENTER, 4, 40},
    {"BITMAP", res::IDB_BTN_FOCUSED_LEFT, 5, 44},    {"BITMAP", res::IDB_BTN_FOCUSED_RIGHT, 5, 44},
    {"BITMAP", res::IDB_BTN_DISABLED_CENTER, 4, 40}, {"BITMAP", res::IDB_BTN_DISABLED_LEFT, 5, 44},
    {"BITMAP", res::IDB_BTN_DISABLED_RIGHT, 5, 44},  {"PNG", res::IDP_FACE_RECOGNITION, 32, 32},
    {"PNG", res::IDP_BUSINESS_CARD, 32, 32},         {"PNG", res::IDP_CAMERA_FILTER, 32, 32},
    {"PNG", res::IDP_CAPTURE_RECORD, 32, 32},        {"PNG", res::IDP_GESTURE, 32, 32},
    {"PNG", res::IDP_EMBLEM, 48, 48},                {"PNG", res::IDP_CAPTURE, 32, 32},
    {"PNG", res::IDP_RECORD, 32, 32},                {"PNG", res::IDP_SETTING, 32, 32},
    {"PNG", res::IDP_CONTRACT, 32, 32},              {"PNG", res::IDP_EXTERNAL, 32, 32},
    {"PNG", res::IDP_DEEPTONE, 294, 138},            {"PNG", res::IDP_RUBBISH, 32, 32},
    {"PNG", res::IDP_FLIP_HORIZONTAL, 56, 24},       {"PNG", res::IDP_FLIP_VERTICAL, 56, 24},
    {"PNG", res::IDP_EFFECT, 32, 32},                {"PNG", res::IDP_PLACEHOLDER, 80, 60},
    {"PNG", res::IDP_VIDEO_BADGE, 80, 60},           {"PNG", res::IDP_ADD, 16, 16},
    {"PNG", res::IDP_DELETE, 16, 16},                {"PNG", res::IDP_RECORDING, 32, 32},
};

// Each entry is read as raw bytes and then decoded by Qt. An empty result fails before decoding,
// so a missing id is reported as missing rather than as a bad image.
TEST(Resources, EveryPictureExistsWithItsSize) {
  for (const Picture& p : kPictures) {
    SCOPED_TRACE(testing::Message() << p.type << " " << p.id);
    QByteArray bytes = res::ResourceBytes(p.type, p.id);
    ASSERT_FALSE(bytes.isEmpty());
    QImage image;
    // The decoder is picked from the type's first letter: "PNG" selects Qt's PNG reader, and
    // anything else, here only "BITMAP", selects the BMP reader.
    ASSERT_TRUE(image.loadFromData(bytes, p.type[0] == 'P' ? "PNG" : "BMP"));
    EXPECT_EQ(image.width(), p.width);
    EXPECT_EQ(image.height(), p.height);
  }
}

// Each listed square size of the application icon is read from Qt's ':/' resource tree after
// res::InitResources has run. The test then checks that the same folder also holds an SVG copy.
TEST(Resources, ApplicationIconInEverySize) {
  res::InitResources();
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    QImage image;
    // %1 becomes the size, so the 16 case reads ':/zorcam/ICON/128/16'. The image must be exactly
    // size by size pixels.
    ASSERT_TRUE(image.load(QStringLiteral(":/zorcam/ICON/128/%1").arg(size), "PNG")) << size;
    EXPECT_EQ(image.size(), QSize(size, size));
    // The plate's centre is opaque, its corners are not.
    EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255) << size;
    // The top-left pixel must be mostly transparent: alpha below 64 of 255 allows some edge
    // blending but rejects an opaque square.
    EXPECT_LT(qAlpha(image.pixel(0, 0)), 64) << size;
  }
  QFile file(QStringLiteral(":/zorcam/ICON/128/svg"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains("<svg"));
}

// A PCM WAVE file: RIFF header, 16-bit samples, and a sound that is not silent.
TEST(Resources, SoundsArePlayableWaveFiles) {
  for (int id : {res::IDW_SHUTTER, res::IDW_RECORD}) {
    SCOPED_TRACE(id);
    QByteArray wav = res::ResourceBytes("WAVE", id);
    // The file must be longer than 44 bytes, because the fields read below lie in the canonical
    // 44-byte header and at least one byte of sound must follow it.
    ASSERT_GT(wav.size(), 44);
    EXPECT_EQ(wav.left(4), QByteArray("RIFF"));
    EXPECT_EQ(wav.mid(8, 8), QByteArray("WAVEfmt "));
    const auto* b = reinterpret_cast<const uchar*>(wav.constData());
    EXPECT_EQ(qFromLittleEndian<quint16>(b + 20), 1);   // PCM
    EXPECT_EQ(qFromLittleEndian<quint16>(b + 34), 16);  // bits per sample
    // Offset 40 is the data chunk's size when that chunk directly follows the 16-byte format
    // chunk, as the canonical layout places it.
    quint32 dataBytes = qFromLittleEndian<quint32>(b + 40);
    // The data size plus the 44-byte header must equal the file length exactly. This rules out
    // extra chunks or trailing bytes that the fixed offsets above would misread.
    ASSERT_EQ(dataBytes + 44, static_cast<quint32>(wav.size()));
    int peak = 0;
    // The data is read two bytes at a time as signed little-endian samples. The i + 1 bound stops
    // before a lone final byte when the size is odd.
    for (quint32 i = 0; i + 1 < dataBytes; i += 2) {
      peak = std::max(peak, std::abs(static_cast<int>(qFromLittleEndian<qint16>(b + 44 + i))));
    }
    // A peak above 10000 of the 32767 full scale means the sound is clearly audible, not
    // near-silent noise.
    EXPECT_GT(peak, 10000);
    // Duration is bytes / 2 / the sample rate at offset 24. This counts each 16-bit sample as one
    // frame, so it fits mono sound: 11025 data bytes at 22050 Hz give 0.25 s.
    double seconds = dataBytes / 2.0 / qFromLittleEndian<quint32>(b + 24);
    EXPECT_GT(seconds, 0.1);
    EXPECT_LT(seconds, 1.0);  // played synchronously around a recording: short
  }
}

// Lookup keys on type and id together. An unknown id gives empty bytes, and so does a real PNG id
// asked for as a BITMAP.
TEST(Resources, MissingResourceIsEmpty) {
  EXPECT_TRUE(res::ResourceBytes("PNG", 9999).isEmpty());
  EXPECT_TRUE(res::ResourceBytes("BITMAP", res::IDP_EMBLEM).isEmpty());
}

TEST(DialogTemplates, EveryTemplateTheWindowsUse) {
  for (int id : {res::IDD_ABOUTBOX, res::IDD_ZORCAM_DIALOG, res::IDD_DEEPTONE_PAGE, res::IDD_CHECK_DEEPTONE,
                 res::IDD_CHECK_COVER, res::IDD_GENERAL_PRO_PAGE, res::IDD_CAPTURE_DIALOG, res::IDD_GENERAL_SET_PAGE,
                 res::IDD_CAPTURE_SET_PAGE, res::IDD_ADVANCED_PRO_PAGE, res::IDD_FRAMES_PAGE, res::IDD_COVER_PAGE,
                 res::IDD_MESSAGE_BOX}) {
    const res::DialogTemplateData* t = res::FindDialogTemplate(id);
    ASSERT_NE(t, nullptr) << id;
    EXPECT_EQ(t->id, id);
    EXPECT_GT(t->cx, 0);
    EXPECT_GT(t->cy, 0);
    // Control ids are unique within a template (-1 marks unaddressed ones),
    // and every control lies inside the dialog.
    std::set<int> ids;
    for (const res::DialogItemData& item : t->items) {
      if (item.id != -1) {
        // insert(...).second is false when the id is already in the set. That flags a duplicate
        // within this template only; ids may repeat across templates.
        EXPECT_TRUE(ids.insert(item.id).second) << id << ": control " << item.id;
      }
      // The right edge may pass the dialog's width by one unit of slack. The vertical extent is
      // only held to non-negative origins.
      EXPECT_LE(item.x + item.cx, t->cx + 1) << id << ": control " << item.id;
      EXPECT_GE(item.x, 0);
      EXPECT_GE(item.y, 0);
    }
  }
  EXPECT_EQ(res::FindDialogTemplate(101), nullptr);
}

TEST(DialogTemplates, MessageBoxAndControlsThePagesAddress) {
  const res::DialogTemplateData* box = res::FindDialogTemplate(res::IDD_MESSAGE_BOX);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->cx, 258);
  EXPECT_EQ(box->cy, 79);
  ASSERT_NE(box->Item(1), nullptr);
  EXPECT_EQ(box->items.size(), 1u);

  struct Expect {
    int templ;
    int control;
    int xPx, yPx, wPx, hPx;  // pixels through the templates' base units; -1: not fixed
  };
  // Positions are compared after converting the template's dialog units with res::DluToPixelsX and
  // res::DluToPixelsY. A change to either the conversion or a control's units therefore shows up
  // here.
  const Expect expects[] = {
      {res::IDD_ADVANCED_PRO_PAGE, res::advanced::IDC_ZOOM_WINDOW, 230, 30, 100, -1},
      {res::IDD_ADVANCED_PRO_PAGE, res::advanced::IDC_FLIP_H_PICTURE, 30, 170, 56, 24},
      {res::IDD_ADVANCED_PRO_PAGE, res::advanced::IDC_FLIP_V_PICTURE, 175, 170, 56, 24},
      {res::IDD_COVER_PAGE, res::cover::IDC_ADD, 303, 374, 26, 21},
      {res::IDD_COVER_PAGE, res::cover::IDC_DELETE, 329, 374, 26, 21},
      {res::IDD_ZORCAM_DIALOG, res::toolbar::IDC_CAPTURE_RECORD, 10, 110, 229, 47},
      {res::IDD_CAPTURE_DIALOG, res::capture::IDC_RESOLUTION, 0, -1, 120, -1},
  };
  for (const Expect& e : expects) {
    const res::DialogItemData* item = res::FindDialogTemplate(e.templ)->Item(e.control);
    ASSERT_NE(item, nullptr) << e.templ << "/" << e.control;
    // One pixel of rounding either way.
    EXPECT_NEAR(res::DluToPixelsX(item->x), e.xPx, 1) << e.control;
    if (e.yPx >= 0) {
      EXPECT_NEAR(res::DluToPixelsY(item->y), e.yPx, 1) << e.control;
    }
    EXPECT_NEAR(res::DluToPixelsX(item->cx), e.wPx, 1) << e.control;
    if (e.hPx >= 0) {
      EXPECT_NEAR(res::DluToPixelsY(item->cy), e.hPx, 1) << e.control;
    }
  }
  // The demo radio of the contrast page is hidden; its on/off radios are not.
  constexpr DWORD kVisible = 0x10000000;
  const res::DialogTemplateData* dt = res::FindDialogTemplate(res::IDD_DEEPTONE_PAGE);
  // kVisible is the window-visible style bit. Masking an item's style with it gives zero only for
  // a control created hidden.
  EXPECT_EQ(dt->Item(res::deeptone::IDC_DEMO)->style & kVisible, 0u);
  EXPECT_NE(dt->Item(res::deeptone::IDC_ON)->style & kVisible, 0u);
}

}  // namespace
