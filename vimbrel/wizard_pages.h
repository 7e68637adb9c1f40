// Per-page switches for the wizard's Help and Finish buttons. Qt's QWizard
// has one Help button for all pages, so the switch of each page is kept on
// the page and applied to the button whenever the current page changes.
#pragma once

class QWizard;
class QWizardPage;

// Enables or disables the Help button while page is shown (enabled by default).
void SetHelpEnabled(QWizard* wizard, QWizardPage* page, bool enabled);

// Makes page one on which the Finish button is offered.
void SetFinishEnabled(QWizard* wizard, QWizardPage* page, bool enabled);

// Applies the current page's Help switch to the Help button.
void UpdateHelpButton(QWizard* wizard);
