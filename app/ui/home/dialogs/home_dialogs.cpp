#include "ui/home/dialogs/home_dialogs.h"

#include "ui/home/dialogs/delete_conversation_dialog.h"
#include "ui/home/dialogs/forward_target_dialog.h"
#include "ui/home/dialogs/group_creator_dialog.h"

#include <QApplication>

namespace orvo {

HomeDialogs HomeDialogs::standard()
{
    HomeDialogs dialogs;
    dialogs.groupCreator = [](QList<BotPtr> bots) {
        return showGroupCreator(QApplication::activeWindow(), std::move(bots));
    };
    dialogs.deleteConfirmation = [](bool group, std::optional<QString> name) {
        return showDeleteConversationConfirmation(QApplication::activeWindow(), group,
                                                  std::move(name));
    };
    dialogs.forwardTarget = [](QList<BotPtr> candidates) {
        return showForwardTargetChooser(QApplication::activeWindow(), std::move(candidates));
    };
    dialogs.documentViewer = [](DocumentViewerRequest request) {
        return showDocumentViewer(QApplication::activeWindow(), std::move(request));
    };
    return dialogs;
}

void HomeDialogs::fillFrom(const HomeDialogs &defaults)
{
    if (!groupCreator)
        groupCreator = defaults.groupCreator;
    if (!deleteConfirmation)
        deleteConfirmation = defaults.deleteConfirmation;
    if (!forwardTarget)
        forwardTarget = defaults.forwardTarget;
    if (!documentViewer)
        documentViewer = defaults.documentViewer;
}

} // namespace orvo
