// Start-up of the wizard program.
#pragma once

class QApplication;
class frmmdd;

// Shows the form, chooses the start modes, enables Help on the first page
// only and Finish on the last, and makes the application quit when its
// last window closes.
void StartWizard(QApplication& app, frmmdd& form);

// Builds the form, starts it and runs the event loop until the last window
// closes; destroys the form and returns the event loop's result.
int RunWizard(QApplication& app);
