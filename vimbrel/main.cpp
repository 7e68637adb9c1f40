// vimbrel: the wizard that guides a user through the processing of
// non-uniformly sampled 3D NMR data.
#include <QApplication>

#include "wizard_app.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return RunWizard(app);
}
