#pragma once

namespace velm {

// The application: its Qt application object, the main queue on Qt's loop, the settings' defaults,
// the appearance, the model with the window's services, and the main window; runs until the window
// closes. Answers the process's exit status.
int runApplication(int argc, char** argv);

} // namespace velm
