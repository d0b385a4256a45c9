#include "platform/completion.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDialog>
#include <QTimer>

namespace {

void hideCompletionLists(QDialog* dialog)
{
    for (QCompleter* completer : dialog->findChildren<QCompleter*>())
        if (QAbstractItemView* list = completer->popup(); list && list->isVisible())
            list->hide();
}

} // namespace

void closeCompletionWithDialog(QDialog* dialog)
{
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog] {
        hideCompletionLists(dialog);
        // The folder's listing may still arrive after the dialog has closed and bring the
        // list back: look once more when the events of the close have been handled.
        QTimer::singleShot(0, dialog, [dialog] { hideCompletionLists(dialog); });
    });
}
