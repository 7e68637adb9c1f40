// Construction of the wizard window and its texts.
#include "frmmdd.h"

#include <initializer_list>

#include "wizard_pages.h"

namespace {

// Tab moves through widgets in the order given, one after the other.
void SetTabOrder(std::initializer_list<QWidget*> widgets)
{
    QWidget* previous = nullptr;
    for (QWidget* widget : widgets) {
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

} // namespace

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

    // Tab follows each page's layout, top to bottom and left to right,
    // rather than the order in which the widgets were created.
    SetTabOrder({radioButton3, radioButton4_2, leInputSer, leVDlist, leOutSer, pushButton1});
    SetTabOrder({textEdit1, pushButton12, pushButton4});
    SetTabOrder({textEdit4, pushButton6, pushButton5, pushButton7});
    SetTabOrder({textEdit6, pushButton8, pushButton9});
    SetTabOrder({radioButton5, radioButton4, lineEdit6, lineEdit7, lineEdit18, lineEdit19, lineEdit8, pushButton2});
    SetTabOrder({textEdit2, lineEdit20, lineEdit23, lineEdit21, lineEdit24, lineEdit22, lineEdit25, lineEdit26,
                 lineEdit27, pushButton14});
    SetTabOrder({lineEdit8_2, lineEdit9, lineEdit10, pushButton3});
    SetTabOrder({textEdit3, pushButton10, pushButton11});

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
