/*
 * Builds the program's dialog templates as constant data, with each control laid out in pixels and
 * turned into dialog units when it compiles. The style constants are combined into window and
 * control styles. P turns one pixel-placed control into a DialogItemData through X and Y. Each
 * dialog's control array is then joined with its size, style, caption and font in kTemplates.
 * Lookups walk that table by dialog id, and within a template by control id. Both return pointers
 * into static arrays, which live for the whole program.
 */
#include "res/dialog_templates.h"

#include <algorithm>
#include <array>

#include "res/resource_ids.h"

namespace res {
namespace {

// Window and control style bits (the usual numbers; templates store them).
constexpr DWORD kPopup = 0x80000000;
// Win32 style bits kept as plain numbers, so the templates can be built entirely at compile time.
constexpr DWORD kChild = 0x40000000;
constexpr DWORD kVisible = 0x10000000;
constexpr DWORD kCaption = 0x00C00000;
constexpr DWORD kBorder = 0x00800000;
constexpr DWORD kVScroll = 0x00200000;
constexpr DWORD kSysMenu = 0x00080000;
constexpr DWORD kGroup = 0x00020000;
constexpr DWORD kTabStop = 0x00010000;
// Same bit as kGroup: in Win32 it means a minimize box on a top-level window and the start of a
// group on a control.
constexpr DWORD kMinimizeBox = 0x00020000;
constexpr DWORD kExToolWindow = 0x00000080;
// Without this bit a template's font name and point size are ignored; every template here sets it.
constexpr DWORD kSetFont = 0x40;
constexpr DWORD kModalFrame = 0x80;
constexpr DWORD kCenter = 0x0800;
constexpr DWORD kPushButton = 0x0;
constexpr DWORD kDefPushButton = 0x1;
constexpr DWORD kAutoCheckBox = 0x3;
constexpr DWORD kAutoRadio = 0x9;
constexpr DWORD kGroupBox = 0x7;
constexpr DWORD kOwnerDraw = 0xB;
constexpr DWORD kMultiLine = 0x2000;
constexpr DWORD kStaticLeft = 0x0;
constexpr DWORD kStaticIcon = 0x3;
constexpr DWORD kStaticBlack = 0x4;
constexpr DWORD kStaticNotify = 0x0100;
constexpr DWORD kEditReadOnly = 0x0800;
constexpr DWORD kEditAutoHScroll = 0x0080;
constexpr DWORD kComboDropDownList = 0x3;
constexpr DWORD kTrackNoTicks = 0x0010;

// Pages lack the visible bit; presumably the sheet shows the page it selects.
constexpr DWORD kCtl = kChild | kVisible;             // a visible control
constexpr DWORD kPage = kChild | kSetFont;            // a property page
// Modal dialogs get a caption, system menu and modal frame.
constexpr DWORD kModal = kPopup | kCaption | kSysMenu | kModalFrame | kSetFont;

// The windows place their controls in pixels; these turn such a layout into
// dialog units with the templates' base units (rounded to nearest), so that
// converting back gives the pixels again.
constexpr short X(int px) { return static_cast<short>((px * 4 + kTemplateBaseUnitX / 2) / kTemplateBaseUnitX); }
// One horizontal dialog unit is a quarter of the base unit and one vertical unit an eighth, so
// pixels × 4 / base gives dialog units, rounded by adding half the divisor. Were
// kTemplateBaseUnitX 8, 300 pixels would give (1200 + 4) / 8 = 150.
constexpr short Y(int px) { return static_cast<short>((px * 8 + kTemplateBaseUnitY / 2) / kTemplateBaseUnitY); }

constexpr const wchar_t* kButton = L"Button";
constexpr const wchar_t* kStatic = L"Static";
constexpr const wchar_t* kEdit = L"Edit";
constexpr const wchar_t* kCombo = L"ComboBox";
constexpr const wchar_t* kTrack = L"msctls_trackbar32";
constexpr const wchar_t* kProgress = L"msctls_progress32";

// Used together with kFontPoints by every template in the table.
constexpr const wchar_t* kFont = L"Sans Serif";
constexpr short kFontPoints = 8;

// A control laid out in pixels.
constexpr DialogItemData P(int id, const wchar_t* cls, int x, int y, int w, int h, DWORD style,
                           const wchar_t* text = L"") {
  // Extended style is always 0 for controls built here. Position and size each go through X or Y,
  // so widths follow the horizontal unit and heights the vertical one.
  return {id, cls, X(x), Y(y), X(w), Y(h), style, 0, text};
}

// 100: about box.
constexpr DialogItemData kAbout[] = {
    P(-1, kStatic, 20, 22, 32, 32, kCtl | kStaticIcon, L"#128"),
    P(about::IDC_VERSION, kStatic, 70, 22, 210, 16, kCtl | kStaticLeft, L"Zorcam Version"),
    P(about::IDC_COMPANY, kStatic, 70, 44, 210, 32, kCtl | kStaticLeft, L"Copyright"),
    P(1, kButton, 205, 92, 75, 23, kCtl | kTabStop | kDefPushButton | kGroup, L"OK"),
};

// 102: the tool bar. Six image buttons; the window shows the optional ones.
constexpr DWORD kImageButton = kCtl | kTabStop | kOwnerDraw;
// Buttons start every 59 pixels (110, 169, ... 405) and are 47 tall, leaving 12 pixels between
// them. They are owner-drawn, so their text is only a name, not what the user sees.
constexpr DialogItemData kToolBar[] = {
    P(toolbar::IDC_CAPTURE_RECORD, kButton, 10, 110, 229, 47, kImageButton, L"Capture"),
    P(toolbar::IDC_CAMERA_FILTER, kButton, 10, 169, 229, 47, kImageButton, L"Camera"),
    P(toolbar::IDC_EFFECT, kButton, 10, 228, 229, 47, kImageButton, L"Effect"),
    P(toolbar::IDC_BUSINESS_CARD, kButton, 10, 287, 229, 47, kImageButton, L"Cards"),
    P(toolbar::IDC_FACE_RECOGNITION, kButton, 10, 346, 229, 47, kImageButton, L"Faces"),
    P(toolbar::IDC_GESTURE, kButton, 10, 405, 229, 47, kImageButton, L"Gestures"),
};

// 103: contrast enhancement page. Demo is hidden; so is the group box.
constexpr DialogItemData kDeepTonePage[] = {
    P(deeptone::IDC_GROUP, kButton, 10, 8, 350, 50, kChild | kGroupBox, L""),
    P(deeptone::IDC_ON, kButton, 20, 28, 96, 16, kCtl | kTabStop | kAutoRadio | kGroup, L"On"),
    P(deeptone::IDC_OFF, kButton, 120, 28, 78, 16, kCtl | kAutoRadio, L"Off"),
    P(deeptone::IDC_DEMO, kButton, 200, 28, 78, 16, kChild | kAutoRadio, L"Demo"),
};

// 104: start-up contrast check. Cancel exists for Escape but is not shown.
constexpr DialogItemData kCheckDeepTone[] = {
    P(checkdt::IDC_INTRO, kStatic, 20, 32, 290, 40, kCtl | kStaticLeft, L"Introduction"),
    P(checkdt::IDC_RADIO_ON, kButton, 30, 78, 270, 16, kCtl | kTabStop | kAutoRadio | kGroup, L"On"),
    P(checkdt::IDC_RADIO_OFF, kButton, 30, 98, 270, 16, kCtl | kAutoRadio, L"Off"),
    P(checkdt::IDC_DONTSHOW, kButton, 20, 132, 205, 16, kCtl | kTabStop | kAutoCheckBox | kGroup,
      L"Do not show again"),
    P(1, kButton, 235, 128, 75, 23, kCtl | kTabStop | kDefPushButton, L"OK"),
    P(2, kButton, 155, 128, 75, 23, kChild | kPushButton, L"Cancel"),
};

// 105: screen-cover reminder.
constexpr DialogItemData kCheckCover[] = {
    P(checkcover::IDC_TEXT, kStatic, 20, 32, 290, 40, kCtl | kStaticLeft, L"Reminder"),
    P(checkcover::IDC_DONTSHOW, kButton, 20, 84, 205, 16, kCtl | kTabStop | kAutoCheckBox,
      L"Do not show again"),
    P(1, kButton, 235, 80, 75, 23, kCtl | kTabStop | kDefPushButton, L"OK"),
};

// 107: scene and tuning page; the page lays the rows out itself.
constexpr DWORD kSlider = kCtl | kTabStop | kTrackNoTicks;
// Six rows 42 pixels apart; the label and value of each row sit 4 pixels below its slider's top.
// IDC_LABELS, IDC_SLIDERS and IDC_VALUES are indexed 0 to 5 in the same order.
constexpr DialogItemData kGeneralProPage[] = {
    P(general::IDC_PROFILE_TITLE, kStatic, 30, 30, 200, 16, kCtl, L"Profile"),
    P(general::IDC_SCENE, kCombo, 30, 50, 200, 220, kCtl | kTabStop | kVScroll | kComboDropDownList),
    P(general::IDC_TUNING_TITLE, kStatic, 30, 100, 200, 16, kCtl, L"Tuning"),
    P(general::IDC_LABELS[0], kStatic, 30, 142, 90, 16, kCtl, L"Brightness"),
    P(general::IDC_SLIDERS[0], kTrack, 118, 138, 199, 26, kSlider),
    P(general::IDC_VALUES[0], kStatic, 340, 142, 28, 16, kCtl, L"0"),
    P(general::IDC_LABELS[1], kStatic, 30, 184, 90, 16, kCtl, L"Contrast"),
    P(general::IDC_SLIDERS[1], kTrack, 118, 180, 199, 26, kSlider),
    P(general::IDC_VALUES[1], kStatic, 340, 184, 28, 16, kCtl, L"0"),
    P(general::IDC_LABELS[2], kStatic, 30, 226, 90, 16, kCtl, L"Hue"),
    P(general::IDC_SLIDERS[2], kTrack, 118, 222, 199, 26, kSlider),
    P(general::IDC_VALUES[2], kStatic, 340, 226, 28, 16, kCtl, L"0"),
    P(general::IDC_LABELS[3], kStatic, 30, 268, 90, 16, kCtl, L"Saturation"),
    P(general::IDC_SLIDERS[3], kTrack, 118, 264, 199, 26, kSlider),
    P(general::IDC_VALUES[3], kStatic, 340, 268, 28, 16, kCtl, L"0"),
    P(general::IDC_LABELS[4], kStatic, 30, 310, 90, 16, kCtl, L"Sharpness"),
    P(general::IDC_SLIDERS[4], kTrack, 118, 306, 199, 26, kSlider),
    P(general::IDC_VALUES[4], kStatic, 340, 310, 28, 16, kCtl, L"0"),
    P(general::IDC_LABELS[5], kStatic, 30, 352, 90, 16, kCtl, L"Gamma"),
    P(general::IDC_SLIDERS[5], kTrack, 118, 348, 199, 26, kSlider),
    P(general::IDC_VALUES[5], kStatic, 340, 352, 28, 16, kCtl, L"0"),
};

// 134: capture window, laid out expanded (800 wide, strip shown) for a
// 480-pixel preview band; the window sizes itself and moves everything for
// the actual band height.
constexpr DialogItemData kCapture[] = {
    P(capture::IDC_PREVIEW, kStatic, 0, 19, 640, 480, kCtl | kStaticBlack),
    P(capture::IDC_RESOLUTION, kCombo, 0, 500, 120, 200, kCtl | kTabStop | kVScroll | kComboDropDownList),
    P(capture::IDC_SETTING, kButton, 120, 499, 160, 40, kImageButton, L"Setting"),
    P(capture::IDC_CAPTURE, kButton, 280, 499, 160, 40, kImageButton, L"Capture"),
    P(capture::IDC_RECORD, kButton, 440, 499, 160, 40, kImageButton, L"Record"),
    P(capture::IDC_EXTERNAL, kButton, 600, 499, 40, 40, kImageButton),
    P(capture::IDC_CONTRACT, kButton, 600, 499, 40, 40, kChild | kTabStop | kOwnerDraw),
    P(capture::IDC_RUBBISH, kButton, 640, 499, 160, 40, kChild | kTabStop | kOwnerDraw),
    P(capture::IDC_HIDDEN_1003, kButton, 0, 0, 10, 10, kChild),
    P(capture::IDC_HIDDEN_1006, kButton, 0, 0, 10, 10, kChild),
    P(capture::IDC_HIDDEN_1013, kButton, 0, 0, 10, 10, kChild),
    P(capture::IDC_HIDDEN_1024, kButton, 0, 0, 10, 10, kChild),
};

// 145: device page (no behaviour of its own).
constexpr DialogItemData kGeneralSetPage[] = {
    P(-1, kStatic, 30, 30, 300, 16, kCtl, L"Camera Device:"),
    P(device::IDC_CAMERAS, kCombo, 30, 50, 310, 150, kCtl | kTabStop | kVScroll | kComboDropDownList),
    P(-1, kStatic, 30, 100, 300, 16, kCtl, L"Audio Device:"),
    P(device::IDC_MICROPHONES, kCombo, 30, 120, 310, 150, kCtl | kTabStop | kVScroll | kComboDropDownList),
    P(-1, kStatic, 30, 170, 300, 16, kCtl, L"Volume:"),
    P(device::IDC_VOLUME_METER, kProgress, 30, 192, 310, 12, kCtl | kBorder),
    P(device::IDC_VOLUME, kTrack, 30, 214, 310, 26, kSlider),
};

// 146: capture settings page.
constexpr DialogItemData kCaptureSetPage[] = {
    P(captureset::IDC_PHOTO_TITLE, kStatic, 30, 30, 300, 16, kCtl, L"Photo folder"),
    P(captureset::IDC_PHOTO_FOLDER, kCombo, 30, 70, 297, 150, kCtl | kTabStop | kComboDropDownList),
    P(captureset::IDC_PHOTO_BROWSE, kButton, 330, 69, 29, 24, kCtl | kTabStop | kPushButton, L"..."),
    P(captureset::IDC_VIDEO_TITLE, kStatic, 30, 115, 300, 16, kCtl, L"Video folder"),
    P(captureset::IDC_VIDEO_FOLDER, kCombo, 30, 155, 297, 150, kCtl | kTabStop | kComboDropDownList),
    P(captureset::IDC_VIDEO_BROWSE, kButton, 330, 154, 29, 24, kCtl | kTabStop | kPushButton, L"..."),
    P(captureset::IDC_FORMAT_TITLE, kStatic, 30, 220, 300, 16, kCtl, L"Photo format"),
    P(captureset::IDC_FORMAT, kCombo, 30, 260, 150, 100, kCtl | kTabStop | kComboDropDownList),
    P(captureset::IDC_QUALITY_TITLE, kStatic, 30, 315, 300, 16, kCtl, L"Video quality"),
    P(captureset::IDC_QUALITY, kCombo, 30, 355, 150, 100, kCtl | kTabStop | kComboDropDownList),
    P(captureset::IDC_TYPE, kStatic, 200, 220, 150, 16, kChild, L"Type"),
    P(captureset::IDC_AUDIO, kButton, 200, 260, 150, 16, kChild | kTabStop | kAutoCheckBox, L"Audio"),
    P(captureset::IDC_UNUSED_CHECK, kButton, 200, 280, 150, 16, kChild | kAutoCheckBox, L""),
    P(captureset::IDC_UNUSED_LIST, kCombo, 200, 300, 150, 100, kChild | kComboDropDownList),
};

// 147: zoom, flip and camera control page.
constexpr DWORD kCheck = kCtl | kTabStop | kAutoCheckBox;
// Each radio group starts at a control with kGroup (Focus, then Anti-flicker) and runs until the
// next one, so the two groups choose independently.
constexpr DialogItemData kAdvancedProPage[] = {
    P(advanced::IDC_ZOOM_TITLE, kStatic, 30, 30, 54, 16, kCtl, L"Zoom"),
    P(advanced::IDC_MAGNIFY, kStatic, 30, 55, 84, 16, kCtl, L"Magnify"),
    P(advanced::IDC_PERCENT_EDIT, kEdit, 130, 53, 27, 20, kCtl | kBorder | kEditReadOnly | kEditAutoHScroll, L"100"),
    P(advanced::IDC_PERCENT_SIGN, kStatic, 180, 55, 12, 16, kCtl, L"%"),
    P(advanced::IDC_ZOOM_SLIDER, kTrack, 30, 85, 150, 26, kSlider),
    P(advanced::IDC_ZOOM_WINDOW, kStatic, 230, 30, 100, 100, kCtl | kStaticNotify),
    P(advanced::IDC_FLIP_TITLE, kStatic, 30, 150, 60, 16, kCtl, L"Flip"),
    P(advanced::IDC_FLIP_H_PICTURE, kStatic, 30, 170, 56, 24, kCtl),
    P(advanced::IDC_FLIP_V_PICTURE, kStatic, 175, 170, 56, 24, kCtl),
    P(advanced::IDC_FLIP_H, kButton, 30, 200, 141, 15, kCheck, L"Horizontal"),
    P(advanced::IDC_FLIP_V, kButton, 175, 200, 158, 15, kCheck, L"Vertical"),
    P(advanced::IDC_CAMERA_TITLE, kStatic, 30, 235, 200, 16, kCtl, L"Camera control"),
    P(advanced::IDC_NIGHT_MODE, kButton, 30, 255, 141, 15, kCheck, L"Night mode"),
    P(advanced::IDC_BACKLIGHT, kButton, 175, 255, 191, 15, kCheck, L"Back-light compensation"),
    P(advanced::IDC_FOCUS_TITLE, kStatic, 30, 290, 114, 16, kCtl, L"Focus"),
    P(advanced::IDC_FOCUS_NORMAL, kButton, 30, 310, 98, 15, kCtl | kTabStop | kAutoRadio | kGroup, L"Normal"),
    P(advanced::IDC_FOCUS_AUTO, kButton, 130, 310, 102, 15, kCtl | kAutoRadio, L"Auto"),
    P(advanced::IDC_FOCUS_MACRO, kButton, 240, 310, 98, 15, kCtl | kAutoRadio, L"Macro"),
    P(advanced::IDC_FLASH_TITLE, kStatic, 30, 345, 141, 16, kCtl, L"Anti-flicker"),
    P(advanced::IDC_50HZ, kButton, 30, 365, 51, 15, kCtl | kTabStop | kAutoRadio | kGroup, L"50 Hz"),
    P(advanced::IDC_60HZ, kButton, 170, 365, 51, 15, kCtl | kAutoRadio, L"60 Hz"),
    P(advanced::IDC_HIDDEN_CHECK, kButton, 250, 365, 60, 15, kChild | kAutoCheckBox, L""),
};

// 148: frames page; the list is created at run time.
constexpr DialogItemData kFramesPage[] = {
    P(frames::IDC_ON, kButton, 20, 28, 96, 16, kCtl | kTabStop | kAutoRadio | kGroup, L"On"),
    P(frames::IDC_OFF, kButton, 120, 28, 78, 16, kCtl | kAutoRadio, L"Off"),
    P(frames::IDC_HIDDEN_STATIC, kStatic, 220, 28, 60, 16, kChild, L""),
    P(frames::IDC_CANCEL_EFFECT, kButton, 280, 24, 75, 23, kChild | kPushButton, L"Cancel Effect"),
};

// 150: screen-cover page; the list is created at run time.
constexpr DialogItemData kCoverPage[] = {
    P(cover::IDC_ON, kButton, 20, 28, 96, 16, kCtl | kTabStop | kAutoRadio | kGroup, L"On"),
    P(cover::IDC_OFF, kButton, 120, 28, 78, 16, kCtl | kAutoRadio, L"Off"),
    P(cover::IDC_ADD, kButton, 303, 374, 26, 21, kImageButton),
    P(cover::IDC_DELETE, kButton, 329, 374, 26, 21, kImageButton),
};

// 221: message box, 258 x 79 dialog units; also the hidden owner dialog.
// The box draws its text from x 80 to the right edge and down to 20 pixels
// above the bottom, so the OK button sits in the left column, under the
// picture, where no text can run into it.
constexpr DialogItemData kMessageBox[] = {
    {1, kButton, 8, 58, 38, 14, kCtl | kTabStop | kDefPushButton, 0, L"OK"},
};

// Pages fill the sheet's page area: 370 x 404 pixels.
constexpr short kPageCx = X(370);
// Every property page template uses these, so all pages have the same size.
constexpr short kPageCy = Y(404);

// Columns: id, width and height in dialog units, style, extended style, caption, font, points,
// controls. The message box gives its size raw, unlike the others.
constexpr DialogTemplateData kTemplates[] = {
    {IDD_ABOUTBOX, X(300), Y(130), kModal | kCenter, 0, L"About Zorcam", kFont, kFontPoints, kAbout},
    {IDD_ZORCAM_DIALOG, X(255), Y(500), kPopup | kBorder | kSysMenu | kMinimizeBox | kSetFont, kExToolWindow, L"Zorcam",
     kFont, kFontPoints, kToolBar},
    {IDD_DEEPTONE_PAGE, kPageCx, kPageCy, kPage, 0, L"DeepTone", kFont, kFontPoints, kDeepTonePage},
    {IDD_CHECK_DEEPTONE, X(330), Y(165), kModal | kCenter, 0, L"DeepTone", kFont, kFontPoints, kCheckDeepTone},
    {IDD_CHECK_COVER, X(330), Y(115), kModal | kCenter, 0, L"Screen cover", kFont, kFontPoints, kCheckCover},
    {IDD_GENERAL_PRO_PAGE, kPageCx, kPageCy, kPage, 0, L"General", kFont, kFontPoints, kGeneralProPage},
    {IDD_CAPTURE_DIALOG, X(800), Y(539), kPopup | kCaption | kSysMenu | kMinimizeBox | kSetFont, 0, L"Capture",
     kFont, kFontPoints, kCapture},
    {IDD_GENERAL_SET_PAGE, kPageCx, kPageCy, kPage, 0, L"Devices", kFont, kFontPoints, kGeneralSetPage},
    {IDD_CAPTURE_SET_PAGE, kPageCx, kPageCy, kPage, 0, L"Basic", kFont, kFontPoints, kCaptureSetPage},
    {IDD_ADVANCED_PRO_PAGE, kPageCx, kPageCy, kPage, 0, L"Advanced", kFont, kFontPoints, kAdvancedProPage},
    {IDD_FRAMES_PAGE, kPageCx, kPageCy, kPage, 0, L"Frame", kFont, kFontPoints, kFramesPage},
    {IDD_COVER_PAGE, kPageCx, kPageCy, kPage, 0, L"Screen cover", kFont, kFontPoints, kCoverPage},
    {IDD_MESSAGE_BOX, 258, 79, kModal | kCenter, 0, L"Zorcam", kFont, kFontPoints, kMessageBox},
};

// A new template placed out of id order fails to compile, so entries must be inserted at their
// place.
static_assert(std::is_sorted(std::begin(kTemplates), std::end(kTemplates),
                             [](const DialogTemplateData& a, const DialogTemplateData& b) { return a.id < b.id; }),
              "templates are kept in id order");

}  // namespace

// Linear search that returns the first match or null. Several statics share -1, so Item(-1) only
// ever finds the first of them.
const DialogItemData* DialogTemplateData::Item(int controlId) const {
  for (const DialogItemData& item : items) {
    if (item.id == controlId) return &item;
  }
  return nullptr;
}

// Returns null for an id with no template; callers must check before using the result.
const DialogTemplateData* FindDialogTemplate(int id) {
  for (const DialogTemplateData& t : kTemplates) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

// The span points into the static table, so it stays valid for the life of the program.
std::span<const DialogTemplateData> AllDialogTemplates() { return kTemplates; }

}  // namespace res
