#pragma once

// The window draws with the CPU only, yet on X11 Qt's platform plugin loads the system's
// OpenGL driver while it starts: on a machine without a GPU a software renderer of some 45 MB
// resident, for nothing. Before the application object exists, this asks the plugin to load
// no OpenGL integration (QT_XCB_GL_INTEGRATION=none), unless the user has set the variable,
// even to an empty value. Other platforms do not read it.
void skipUnusedOpenGl();
