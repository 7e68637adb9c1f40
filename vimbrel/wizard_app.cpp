/*
 * RunWizard owns the form for the whole event loop, and StartWizard sets its page switches before
 * that loop starts.
 */
#include "wizard_app.h"

#include <QApplication>

#include "frmmdd.h"
#include "wizard_pages.h"

void StartWizard(QApplication& app, frmmdd& form)
{
    form.show();
    form.select();
    const QList<int> ids = form.pageIds();
    // Starting at index 1 leaves the first page without the property, so Help stays enabled there.
    for (qsizetype i = 1; i < ids.size(); ++i)
        SetHelpEnabled(&form, form.page(ids[i]), false);
    SetFinishEnabled(&form, form.page(ids.last()), true);
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, &QCoreApplication::quit);
}

int RunWizard(QApplication& app)
{
    frmmdd form;
    StartWizard(app, form);
    return app.exec();
}
