// A shared library that loads but is no COM server: no DllGetClassObject.
extern "C" int ComTestNotAServer() { return 1; }
