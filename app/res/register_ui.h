// Hands the program's dialog templates and resources to the user-interface
// layer, which builds dialogs and finds pictures, sounds and the icon by id.
#pragma once

namespace res {

// Registers every dialog template and every resource with the layer. Call
// once at start-up (the program, and tests that build windows); calling it
// again registers the same data again.
void RegisterWithUi();

}  // namespace res
