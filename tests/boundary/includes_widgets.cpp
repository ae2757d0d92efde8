// Compiled as a storage or server unit would be, with every Qt Widgets include folder present: the
// build must refuse it. The test passes when the compiler names the boundary.
#include <QtWidgets/QWidget>

int main() { return 0; }
