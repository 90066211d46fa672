/*
 * Turns the dialog-template table and the artwork files into the records the user-interface layer
 * expects, and registers them with it. RegisterWithUi does the work in order: it makes the Qt
 * resources readable, converts and registers each template, then walks the PNG, BITMAP and WAVE
 * folders and registers the icon. The layer keeps pointers into each resource's bytes, so Keep
 * parks the bytes in a process-wide store before their span is handed over.
 */
#include "res/register_ui.h"

#include <QDirIterator>
#include <QFile>

#include <deque>
#include <mutex>

#include "res/dialog_templates.h"
#include "res/resource_ids.h"
#include "res/resources.h"
#include "ui/dialog.h"
#include "ui/resources.h"

namespace res {
namespace {

// The layer keeps pointers into the bytes for the life of the process, so
// they are read once into storage that never moves or shrinks.
std::span<const std::byte> Keep(QByteArray bytes) {
  // The mutex lets callers on several threads append at once; a deque is used because push_back
  // never moves the elements already in it, so spans handed out earlier stay valid.
  static std::mutex lock;
  static std::deque<QByteArray> kept;
  std::lock_guard<std::mutex> hold(lock);
  kept.push_back(std::move(bytes));
  const QByteArray& b = kept.back();
  return {reinterpret_cast<const std::byte*>(b.constData()), static_cast<size_t>(b.size())};
}

void RegisterFolder(const QString& folder, LPCWSTR type) {
  QDirIterator it(folder, QDir::Files);
  while (it.hasNext()) {
    const QString path = it.next();
    bool ok = false;
    // Only files named with a plain decimal number are taken: "147" registers id 147, and a name
    // like "a.png" fails toUInt and is skipped.
    const UINT id = it.fileName().toUInt(&ok);
    if (!ok) continue;
    QFile file(path);
    // A file that cannot be opened is skipped without any report.
    if (!file.open(QIODevice::ReadOnly)) continue;
    ui::RegisterResource(type, id, Keep(file.readAll()));
  }
}

ui::DialogTemplate Convert(const DialogTemplateData& data) {
  ui::DialogTemplate t;
  t.id = static_cast<UINT>(data.id);
  t.size = SIZE{data.cx, data.cy};
  t.style = data.style;
  t.exStyle = data.exStyle;
  t.caption = data.caption;
  t.fontPoints = data.pointSize;
  t.fontFace = data.font;
  for (const DialogItemData& item : data.items) {
    ui::ControlTemplate c;
    c.id = static_cast<UINT>(item.id);  // -1 becomes 0xFFFFFFFF: no control asks for it
    c.className = item.cls;
    // The layer wants corners, not a size: x 30, cx 54 gives left 30 and right 84, still in dialog
    // units.
    c.rect = RECT{item.x, item.y, item.x + item.cx, item.y + item.cy};
    c.style = item.style;
    c.exStyle = item.exStyle;
    c.caption = item.text;
    t.controls.push_back(std::move(c));
  }
  return t;
}

}  // namespace

void RegisterWithUi() {
  // Must come first; until the resources are registered the ":/zorcam" paths below do not open.
  InitResources();
  for (const DialogTemplateData& data : AllDialogTemplates()) ui::RegisterDialogTemplate(Convert(data));
  RegisterFolder(QStringLiteral(":/zorcam/PNG"), RT_PNG);
  RegisterFolder(QStringLiteral(":/zorcam/BITMAP"), RT_BITMAP);
  RegisterFolder(QStringLiteral(":/zorcam/WAVE"), RT_WAVE);
  // Only the 256-pixel PNG of the icon is registered; if it is missing, no icon is registered at
  // all.
  QFile icon(QStringLiteral(":/zorcam/ICON/%1/256").arg(IDR_MAINFRAME));
  if (icon.open(QIODevice::ReadOnly)) ui::RegisterResource(RT_GROUP_ICON, IDR_MAINFRAME, Keep(icon.readAll()));
}

}  // namespace res
