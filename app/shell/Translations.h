#pragma once

namespace velm {

// Installs the application's English texts that Qt's source strings cannot give by themselves: the
// singular and plural forms of counted messages ("This ends the running terminal session." for one).
// Once per process; false when the translation is missing from the build.
bool installTranslations();

} // namespace velm
