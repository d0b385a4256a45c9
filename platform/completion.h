#pragma once

class QDialog;

// Qt's own file dialog completes typed names in a list of its own, a window of its own. When
// Enter accepts the dialog while that list shows, the list stays behind on screen after the
// dialog has gone and takes the next key or click. This closes it together with the dialog.
void closeCompletionWithDialog(QDialog* dialog);
