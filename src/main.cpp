// lumivale: the AI coding-agent conversations on this machine as trees on a
// transparent overlay above the desktop.

#include "app/qt/qt_platform.hpp"

int main(int argc, char** argv) { return app::qt::run_desktop_application(argc, argv); }
