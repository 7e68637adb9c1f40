// Renders every page of the wizard to PNG files, once in Bruker and
// multiregion mode and once in Varian and parallel mode, so that the form
// can be looked at as a user sees it. Usage: vimbrel-screenshots <folder>
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>

#include "frmmdd.h"
#include "wizard_pages.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    struct Setup {
        const char* name;
        bool bruker;
        bool multiregion;
    };
    const Setup setups[] = {{"bruker-multiregion", true, true}, {"varian-parallel", false, false}};

    for (const Setup& setup : setups) {
        frmmdd form;
        form.show();
        if (setup.bruker)
            form.BrukerButtonClicked();
        else
            form.VarianButtonClicked();
        if (setup.multiregion)
            form.radioButton5_clicked();
        else
            form.radioButton4_clicked();
        const QList<int> ids = form.pageIds();
        for (qsizetype i = 1; i < ids.size(); ++i)
            SetHelpEnabled(&form, form.page(ids[i]), false);
        SetFinishEnabled(&form, form.page(ids.last()), true);

        form.restart();
        for (qsizetype i = 0; i < ids.size(); ++i) {
            if (i > 0)
                form.next();
            app.processEvents();
            const QString file = folder.filePath(
                QStringLiteral("%1-page%2.png").arg(QString::fromLatin1(setup.name)).arg(i));
            if (!form.grab().save(file)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                return 1;
            }
            std::printf("%s\n", qPrintable(file));
        }
    }
    return 0;
}
