// Found before Qt's own header of this name only by the storage and server libraries: every Qt
// Widgets header includes it first, so a widget reaching into the agent side fails the build here.
#error "Qt Widgets is included by the storage or server library; they must build without widgets (windows live in src/ui, src/windows, src/app)"
