#pragma once

// Two defaults of Qt's platform layer that suit a window drawn with the CPU and a program
// that wakes 62.5 times a second, set before the application object exists and only where
// the user has not set the variable (an empty value counts as set):
// - QT_XCB_GL_INTEGRATION=none: on X11 Qt's platform plugin would otherwise load the
//   system's OpenGL driver while it starts, on a machine without a GPU a software renderer
//   of some 45 MB resident, for a window that draws no OpenGL;
// - QT_NO_GLIB=1: Qt's own event loop instead of GLib's, which asks every one of its sources
//   whether it is ready several times each time the program wakes. Set the variable to an
//   empty value to keep GLib's loop (for a platform theme that needs it).
// Other platforms do not read the first; Windows reads neither.
void setPlatformDefaults();
