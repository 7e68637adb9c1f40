/*
 * Both setters store their switch on the page and then reapply the current page's Help switch to
 * the wizard's button.
 */
#include "wizard_pages.h"

#include <QAbstractButton>
#include <QVariant>
#include <QWizard>
#include <QWizardPage>

namespace {
constexpr const char* kHelpEnabled = "helpEnabled";
}

void SetHelpEnabled(QWizard* wizard, QWizardPage* page, bool enabled)
{
    page->setProperty(kHelpEnabled, enabled);
    UpdateHelpButton(wizard);
}

void SetFinishEnabled(QWizard* wizard, QWizardPage* page, bool enabled)
{
    page->setFinalPage(enabled);
    UpdateHelpButton(wizard);
}

void UpdateHelpButton(QWizard* wizard)
{
    const QWizardPage* page = wizard->currentPage();
    // Stays true when there is no current page, or when the page never received the property,
    // whose lookup then returns an invalid QVariant.
    bool enabled = true;
    if (page) {
        const QVariant v = page->property(kHelpEnabled);
        if (v.isValid())
            enabled = v.toBool();
    }
    wizard->button(QWizard::HelpButton)->setEnabled(enabled);
}
