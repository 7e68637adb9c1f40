// Construction of the wizard window and its texts.
#include "frmmdd.h"

#include "wizard_pages.h"

frmmdd::frmmdd(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl)
    : QWizard(parent, fl)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    setModal(modal);

    // Pages, widgets, their texts and the 17 button connections.
    setupUi(this);

    // The script editors keep their Courier families, with the typewriter
    // hint: where the display has no such face, a fixed-pitch one stands in,
    // so that the columns of backslashes in the scripts line up.
    for (QTextEdit* editor : {textEdit1, textEdit4, textEdit6, textEdit3}) {
        QFont font = editor->font();
        font.setStyleHint(QFont::TypeWriter);
        editor->setFont(font);
    }

    // Each grid container bears the name of the grid it carries.
    layout7Widget->setObjectName(QStringLiteral("layout7"));
    layout12Widget->setObjectName(QStringLiteral("layout12"));

    resize(QSize(705, 654).expandedTo(minimumSizeHint()));

    // The wizard's own Help button runs help(); whether it is enabled
    // depends on the page shown (see wizard_pages.h).
    setOption(QWizard::HaveHelpButton, true);
    connect(this, &QWizard::helpRequested, this, &frmmdd::help);
    connect(this, &QWizard::currentIdChanged, this, [this] { UpdateHelpButton(this); });
}

frmmdd::~frmmdd()
{
    // The pages and their widgets belong to the object tree.
}

void frmmdd::languageChange()
{
    retranslateUi(this);
}
