// The program's built-in resources: the artwork of app/res/art, compiled into
// the program through Qt's resource system. Each resource lies at
// ":/zorcam/<TYPE>/<id>" with TYPE one of PNG, BITMAP (the bytes of a .bmp
// file), WAVE (a .wav file); the application icon lies at
// ":/zorcam/ICON/128/<size>" (PNG, sizes 16 to 256) and ":/zorcam/ICON/128/svg".
// The user-interface layer finds resources by id there.
#pragma once

#include <QByteArray>
#include <QString>

namespace res {

// Registers the resources with Qt; the program and every test that loads a
// resource calls it once before the first lookup. Safe to call again.
void InitResources();

// ":/zorcam/<type>/<id>".
QString ResourcePath(const char* type, int id);

// The bytes of a resource; empty when it does not exist.
QByteArray ResourceBytes(const char* type, int id);

}  // namespace res
