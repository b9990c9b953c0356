// The editor flows of the application state: local files opened in editor tabs, and the files of
// remote browsers opened as the file-open policy says.
#include "app/AppState.h"

#include "editor/EditorDocument.h"
#include "editor/EditorFileIO.h"
#include "editor/EditorRecovery.h"
#include "model/AppPaths.h"
#include "platform/Error.h"
#include "files/SFTPBrowserModel.h"
#include "model/AppSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

namespace kol {

namespace {

// A document's questions put through the application's prompts; none asked without them.
class PromptQuestions final : public EditorQuestions {
public:
    explicit PromptQuestions(AppState& state) : state_(state) {}

    // The result is the index of the chosen button within `buttons`, or -1 when no prompts are
    // installed, a value that matches no button. The last argument of the interface is left
    // unnamed and does not reach the prompt.
    int ask(const QString& message, const QString& informative, const QStringList& buttons, int) override
    {
        // The prompts are looked up on each call and not kept, because this object is made once
        // and serves documents for as long as the state keeps it.
        AppPrompts* prompts = state_.prompts();
        if (!prompts)
            return -1;
        Question question;
        question.message = message;
        question.informative = informative;
        question.buttons = buttons;
        return prompts->ask(question).button;
    }
    // Without prompts the caller gets nullopt and not `defaultValue`, so the default is never
    // mistaken for an answer the user gave.
    std::optional<QString> text(const QString& title, const QString& message, const QString& defaultValue) override
    {
        AppPrompts* prompts = state_.prompts();
        return prompts ? prompts->text(title, message, defaultValue) : std::nullopt;
    }

private:
    AppState& state_;
};

// Null for a tab of another kind and for a document of another class, so callers test the result.
// The tab itself is dereferenced and must not be null.
EditorDocument* editorDocument(const OpenTab* tab)
{
    return tab->kind == OpenTab::Kind::editor ? qobject_cast<EditorDocument*>(tab->document()) : nullptr;
}

// The tab strip shows the unsaved mark: it hears of each change of it (not of every keystroke).
void relayModified(OpenTab* tab, EditorDocument* document)
{
    // The last value shown is shared by all runs of the lambda below. Ten changes in a row on a
    // clean document that leave it modified give one tab signal: the first flips false to true,
    // the other nine return early.
    auto shown = std::make_shared<bool>(document->isModified());
    // With the tab as context, the connection ends when either the tab or the document is deleted,
    // so the raw pointers captured here are not used after that.
    QObject::connect(document, &EditorDocument::changed, tab, [tab, document, shown] {
        if (document->isModified() == *shown)
            return;
        *shown = document->isModified();
        Q_EMIT tab->changed();
    });
}

// A free name in `folder` for `fileName`: "name", then "name (2)", "name (3)"…
QString freePath(const QString& folder, const QString& fileName)
{
    // Only the last extension is split off: "a.tar.gz" becomes "a.tar (2).gz". A name without a
    // dot has an empty suffix and gets no trailing dot, as in "texte (2)".
    const QFileInfo info(fileName);
    const QString base = info.completeBaseName(), suffix = info.suffix();
    QString candidate = folder + u'/' + fileName;
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = folder + u'/' + base + QStringLiteral(" (%1)").arg(n) + (suffix.isEmpty() ? QString() : u'.' + suffix);
    return candidate;
}

} // namespace

// Puts one question per recovery copy. A copy leaves the recovery store here only when the user
// deletes it or when its text has been written to a file; in the other cases it stays.
void AppState::offerRecoveredDocuments()
{
    if (!prompts_)
        return;
    for (const EditorRecovery::Copy& copy : EditorRecovery::list()) {
        Question question;
        question.message = EditorRecovery::offerQuestion(copy);
        question.informative = EditorRecovery::offerDetails(copy);
        // The order fixes the answers tested below: 0 resumes, 1 deletes the copy, and 2 leaves it
        // for later like any other value.
        question.buttons = {tr("Reprendre"), tr("Supprimer la copie"), tr("Plus tard")};
        const int answer = prompts_->ask(question).button;
        if (answer == 1) {
            EditorRecovery::remove(copy.id);
            continue;
        }
        if (answer != 0)
            continue; // offered again at the next start
        // A copy counts as local only if its file still exists. One from a server, or from a local
        // file deleted since, takes the route through a new file.
        const bool local = copy.host.isEmpty() && QFileInfo(copy.path).isFile();
        QString path = copy.path;
        if (!local) {
            // The server is not reached at this point: the text goes to a file of this computer,
            // the user's, and the copy has done its work.
            QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
            if (documents.isEmpty())
                documents = QDir::homePath() + QStringLiteral("/Documents");
            const QString folder = documents + QStringLiteral("/Kolvenmark/Récupérés");
            path = freePath(folder, copy.fileName.isEmpty() ? QStringLiteral("texte") : copy.fileName);
            // The write comes before the removal, so a full disk or a refused folder costs
            // nothing: the alert is shown, the copy stays and the loop goes on to the next one.
            try {
                AppPaths::write(copy.text.toUtf8(), path);
            } catch (const Error& error) {
                showAlert(AlertKind::filesNotSaved, tr("Texte non récupéré"),
                          tr("Le texte n'a pas pu être écrit dans « %1 » : %2. La copie est gardée.").arg(path, error.message()));
                continue;
            }
            EditorRecovery::remove(copy.id);
        }
        openLocalFileInEditor(path);
        EditorDocument* document = nullptr;
        for (OpenTab* tab : std::as_const(tabs_)) {
            // Opening returns no document, so it is searched for by path. Documents with a source
            // ID belong to a remote browser and may have the same path on a server, hence the
            // test.
            EditorDocument* d = editorDocument(tab);
            if (d && !d->sourceID() && d->path() == path)
                document = d;
        }
        if (!document)
            continue;
        const QString where = copy.host.isEmpty() ? copy.path : copy.host + QStringLiteral(" : ") + copy.path;
        // The new file already holds the recovered text, so a message about its origin is enough
        // and there is nothing to adopt.
        if (!local) {
            document->setMessage(tr("Modifications récupérées de %1, non enregistrées là-bas.").arg(where));
            continue;
        }
        // The file as it is on disk is read first; the recovered text then replaces it as one edit.
        const QPointer<EditorDocument> weak(document);
        // Taken by value because the lambda may run after this loop, when `copy` no longer refers
        // to anything.
        const QUuid id = copy.id;
        const QString text = copy.text;
        auto once = std::make_shared<QMetaObject::Connection>();
        // Runs on each change until loading is over, then disconnects before adopting, so that a
        // change signalled by the adoption itself cannot start it again. If loading failed, the
        // text is not adopted.
        const auto adopt = [weak, id, text, once] {
            if (!weak || weak->loadState().kind == EditorDocument::LoadState::Kind::loading)
                return;
            QObject::disconnect(*once);
            if (weak->loadState().kind == EditorDocument::LoadState::Kind::ready)
                weak->adoptRecovery(id, text);
        };
        *once = connect(document, &EditorDocument::changed, this, adopt);
        // Called once directly as well: the file may already be loaded, for instance in a tab that
        // was open before, and then no further change need come.
        adopt();
    }
}

// One object, made at first use and owned by the state, answers for all the editor documents
// opened here.
EditorQuestions* AppState::editorQuestions()
{
    if (!editorQuestions_)
        editorQuestions_ = std::make_shared<PromptQuestions>(*this);
    return editorQuestions_.get();
}

void AppState::openLocalFilesInEditor()
{
    if (!prompts_)
        return;
    OpenPanel panel;
    panel.title = tr("Ouvrir dans l'éditeur");
    panel.multiple = true;
    const std::optional<OpenChoice> choice = prompts_->chooseOpen(panel);
    if (!choice)
        return;
    for (const QString& path : choice->paths)
        openLocalFileInEditor(path);
}

// A file already open is selected and not loaded twice. Paths are compared as given, and only with
// documents that have no source ID.
void AppState::openLocalFileInEditor(const QString& path)
{
    for (OpenTab* tab : tabs_) {
        const EditorDocument* document = editorDocument(tab);
        if (document && !document->sourceID() && document->path() == path) {
            setSelectedTabID(tab->id);
            return;
        }
    }
    const QString fileName = QFileInfo(path).fileName();
    auto* document = new EditorDocument(fileName, path, QString(), std::nullopt, EditorFileIO::local(path),
                                        settings_.get(), editorQuestions());
    // The tab and its relay exist before loading starts, so changes signalled during the load are
    // heard.
    relayModified(addEditorTab(document, fileName), document);
    document->load(false);
}

// The way to open is settled in this order: the choice given by the caller, the stored policy,
// then a question to the user. Only the built-in choice goes on to make an editor tab.
void AppState::openRemoteFile(const SFTPEntry& entry, const QString& remotePath, SFTPBrowserModel* model,
                              const QString& host, const std::optional<FileOpenChoice>& given)
{
    if (!model)
        return;
    FileOpenPolicy policy = settings_->fileOpen();
    FileOpenChoice choice;
    if (given) {
        // A choice made for this file becomes the rule of its kind.
        policy.rules.insert(FileOpenPolicy::key(entry.name), *given);
        settings_->setFileOpen(policy);
        choice = *given;
    } else if (std::optional<FileOpenChoice> chosen = policy.choice(entry.name)) {
        choice = *chosen;
    } else {
        // The browser may be closed while the question is on screen, so the model is checked again
        // before it is used. No answer, or no way to ask, opens nothing.
        const QPointer<SFTPBrowserModel> weak(model);
        const std::optional<FileOpenChoice> answer = askFileOpen ? askFileOpen(entry.name) : std::nullopt;
        if (!answer || !weak)
            return;
        // Read again after the question, since the settings may have changed meanwhile and writing
        // back the earlier copy would undo that. Unlike a given choice, this answer becomes the
        // default for files without a rule.
        policy = settings_->fileOpen();
        policy.defaultChoice = *answer;
        policy.hasChosen = true;
        settings_->setFileOpen(policy);
        choice = *answer;
    }

    switch (choice.kind) {
    case FileOpenChoice::Kind::system:
        model->openExternally(entry, std::nullopt, remotePath);
        return;
    case FileOpenChoice::Kind::app:
        model->openExternally(entry, choice.appPath, remotePath);
        return;
    case FileOpenChoice::Kind::builtIn:
        break;
    }

    for (OpenTab* tab : tabs_) {
        const EditorDocument* document = editorDocument(tab);
        // Both the browser and the path must match: the same path on two servers makes two
        // documents.
        if (document && document->sourceID() == model->id() && document->path() == remotePath) {
            setSelectedTabID(tab->id);
            return;
        }
    }
    auto* document = new EditorDocument(entry.name, remotePath, host, model->id(),
                                        EditorFileIO::remote(remotePath, model), settings_.get(), editorQuestions());
    // The document can outlive the browser it came from; the callback then does nothing.
    const QPointer<SFTPBrowserModel> weak(model);
    document->openExternally = [weak, entry, remotePath] {
        if (weak)
            weak->openExternally(entry, std::nullopt, remotePath);
    };
    OpenTab* tab = addEditorTab(document, entry.name);
    relayModified(tab, document);
    // The editor tab shows the browser it came from in the sidebar.
    for (OpenTab* other : tabs_) {
        if (other->sftp && other->sftp->model() == model) {
            tab->sharedSFTP = other->sftp.get();
            break;
        }
    }
    document->load(false);
}

} // namespace kol
