#include "res/resources.h"

#include <QFile>
#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE declares a function of the global namespace, so it is
// called from here rather than from inside namespace res.
static void InitArtResources() { Q_INIT_RESOURCE(resources); }

namespace res {

void InitResources() {
  static std::once_flag once;
  std::call_once(once, InitArtResources);
}

QString ResourcePath(const char* type, int id) {
  return QStringLiteral(":/zorcam/%1/%2").arg(QString::fromLatin1(type)).arg(id);
}

QByteArray ResourceBytes(const char* type, int id) {
  InitResources();
  QFile file(ResourcePath(type, id));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

}  // namespace res
