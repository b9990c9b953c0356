/*
 * Connects web tabs to the application: install() supplies the function that makes a tab's page
 * and the one that makes its view. A WebTabPage holds either a browser or the reason why there is
 * none, and the view function shows a BrowserTabView or a failure notice accordingly. Each new
 * view also gives its browser a fresh set of questions from dialogAsks(), anchored to that view.
 * Login, alert and confirm wait for their answer in ask(), whereas the certificate question
 * answers later through a callback.
 */
#include "ui/web/WebTabs.h"

#include "app/AppState.h"
#include "app/OpenTab.h"
#include "ui/main/TabContent.h"
#include "ui/web/BrowserTabView.h"

#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace kol {

// Without a factory the page still exists, with a null browser and the engine's error kept for the
// notice. The methods below therefore test browser_ first.
WebTabPage::WebTabPage(const WebEngine::Loaded& engine)
    : browser_(engine.factory ? engine.factory->makeBrowser(WebEngine::host()) : nullptr), engineError_(engine.error)
{
}

WebTabPage::~WebTabPage() = default;

void WebTabPage::load(const QString& text)
{
    if (browser_)
        browser_->load(text);
}

void WebTabPage::stop()
{
    if (browser_)
        browser_->stop();
}

// With no browser the zoom reads as 1.0 and setZoom() has no effect: after setZoom(1.5), zoom()
// still returns 1.0.
double WebTabPage::zoom() const
{
    return browser_ ? browser_->zoom() : 1.0;
}

void WebTabPage::setZoom(double zoom)
{
    if (browser_)
        browser_->setZoom(zoom);
}

namespace WebTabs {

namespace {

// An alert whose texts come from a page or a server: shown as they are, never as markup.
QMessageBox* plainBox(QWidget* anchor, QMessageBox::Icon icon, const BrowserQuestion& question)
{
    auto* box = new QMessageBox(icon, question.title, question.title, QMessageBox::NoButton, anchor ? anchor->window() : nullptr);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(question.text);
    // The box's text format is set above for the main text; the informative text has a label of
    // its own, found by Qt's internal object name. The search comes after setInformativeText(),
    // which creates that label, and tolerates its absence.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    // Callers read clickedButton() and the fields after the box has closed, so closing must not
    // delete it; they call deleteLater() themselves.
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    return box;
}

} // namespace

// Shows the dialog and waits in a local event loop, so the caller gets its answer as a return
// value while events are still handled. Returns the dialog's finish code, or Rejected if the
// dialog is destroyed without finishing.
int ask(const Present& present, QDialog* dialog)
{
    int result = QDialog::Rejected;
    bool answered = false;
    QEventLoop wait;
    // The loop is the context object of both connections, so they end with it when this function
    // returns. The lambdas refer to local variables and must not run later, for instance when the
    // caller's deleteLater() destroys the dialog.
    QObject::connect(dialog, &QDialog::finished, &wait, [&](int code) {
        result = code;
        answered = true;
        wait.quit();
    });
    QObject::connect(dialog, &QObject::destroyed, &wait, [&] {
        answered = true;
        wait.quit();
    });
    if (present)
        present(dialog);
    else {
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
    }
    // `present` may finish the dialog before it returns. quit() has no effect on a loop that is
    // not yet running, so entering it then would wait for a signal that has already passed.
    if (!answered)
        wait.exec(QEventLoop::DialogExec);
    return result;
}

// The closures can outlive the anchor, so they hold it through a QPointer; once it is gone the
// boxes simply have no parent. The window is looked up at each question, which follows a view
// moved to another window.
BrowserAsks dialogAsks(QWidget* anchor, Present present)
{
    QPointer<QWidget> where = anchor;
    BrowserAsks asks;
    asks.certificate = [where, present](const BrowserQuestion& question, std::function<void(bool)> done) {
        QMessageBox* box = plainBox(where, QMessageBox::Warning, question);
        box->addButton(QObject::tr("Annuler"), QMessageBox::RejectRole);
        // Only this button answers true; cancelling or closing the box answers false, so `done`
        // gets a reply however the box is finished.
        QPushButton* proceed = box->addButton(QObject::tr("Continuer"), QMessageBox::AcceptRole);
        // The engine waits for the answer without blocking anything else.
        QObject::connect(box, &QDialog::finished, box, [box, proceed, done] {
            done(box->clickedButton() == proceed);
            box->deleteLater();
        });
        if (present)
            present(box);
        else
            box->open();
    };
    asks.login = [where, present](const BrowserQuestion& question) -> std::optional<std::pair<QString, QString>> {
        QMessageBox* box = plainBox(where, question.warning ? QMessageBox::Warning : QMessageBox::Information, question);
        auto* fields = new QWidget(box);
        fields->setFixedWidth(260);
        auto* column = new QVBoxLayout(fields);
        column->setContentsMargins(0, 0, 0, 0);
        auto* user = new QLineEdit(fields);
        user->setObjectName(QStringLiteral("loginUser"));
        user->setPlaceholderText(QObject::tr("Utilisateur"));
        auto* password = new QLineEdit(fields);
        password->setObjectName(QStringLiteral("loginPassword"));
        password->setPlaceholderText(QObject::tr("Mot de passe"));
        password->setEchoMode(QLineEdit::Password);
        column->addWidget(user);
        column->addWidget(password);
        QPushButton* connectButton = box->addButton(QObject::tr("Se connecter"), QMessageBox::AcceptRole);
        box->addButton(QObject::tr("Annuler"), QMessageBox::RejectRole);
        // The fields go under the texts, the buttons move down under the fields.
        auto* grid = qobject_cast<QGridLayout*>(box->layout());
        auto* buttons = box->findChild<QDialogButtonBox*>();
        // The fields take the row of the buttons, which move one row down. With buttons at row 2,
        // column 0, spanning 3 columns, the fields go to row 2 over columns 1 and 2, and the
        // buttons to row 3. If the layout is no grid or the buttons are not in it, `at` is -1 and
        // the fields are appended to the layout.
        const int at = grid && buttons ? grid->indexOf(buttons) : -1;
        if (at >= 0) {
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(at, &row, &column, &rows, &columns);
            grid->removeWidget(buttons);
            grid->addWidget(fields, row, 1, 1, columns - 1 > 0 ? columns - 1 : 1);
            grid->addWidget(buttons, row + 1, column, rows, columns);
        } else if (box->layout()) {
            box->layout()->addWidget(fields);
        }
        box->setDefaultButton(connectButton);
        user->setFocus();
        ask(present, box);
        // Cancelling gives no value, which differs from a pair of empty strings, the result of
        // connecting with blank fields. The texts are copied here because the fields die with the
        // box.
        std::optional<std::pair<QString, QString>> answer;
        if (box->clickedButton() == connectButton)
            answer = std::make_pair(user->text(), password->text());
        box->deleteLater();
        return answer;
    };
    asks.alert = [where, present](const BrowserQuestion& question) {
        QMessageBox* box = plainBox(where, QMessageBox::Information, question);
        box->addButton(QObject::tr("OK"), QMessageBox::AcceptRole);
        ask(present, box);
        box->deleteLater();
    };
    asks.confirm = [where, present](const BrowserQuestion& question) {
        QMessageBox* box = plainBox(where, QMessageBox::Information, question);
        QPushButton* ok = box->addButton(QObject::tr("OK"), QMessageBox::AcceptRole);
        box->addButton(QObject::tr("Annuler"), QMessageBox::RejectRole);
        ask(present, box);
        // The clicked button is compared rather than the result of ask(), since QMessageBox gives
        // no meaningful code for custom buttons.
        const bool accepted = box->clickedButton() == ok;
        box->deleteLater();
        return accepted;
    };
    asks.chooseFiles = [where](bool multiple, bool folders) -> QStringList {
        QWidget* parent = where ? where->window() : nullptr;
        // `folders` takes precedence over `multiple`: when both are set, one folder is chosen. A
        // cancelled dialog gives an empty list, not a list holding an empty string.
        if (folders) {
            const QString folder = QFileDialog::getExistingDirectory(parent);
            return folder.isEmpty() ? QStringList() : QStringList{folder};
        }
        if (multiple)
            return QFileDialog::getOpenFileNames(parent);
        const QString file = QFileDialog::getOpenFileName(parent);
        return file.isEmpty() ? QStringList() : QStringList{file};
    };
    return asks;
}

// `engine` is called for each page made, not once here, so each new tab works from the result of
// its own call.
void install(AppState& state, TabViews& views, Present present, std::function<WebEngine::Loaded()> engine)
{
    state.makeWebPage = [engine = std::move(engine)] { return std::make_unique<WebTabPage>(engine()); };
    views.web = [present](OpenTab& tab, QWidget* parent) -> QWidget* {
        auto* page = qobject_cast<WebTabPage*>(tab.web.get());
        // A tab with no page, or with a page of another class, gets no view.
        if (!page)
            return nullptr;
        if (!page->browser()) {
            QLabel* reason = nullptr;
            QWidget* notice = BrowserTabView::failureNotice(parent, &reason);
            // The panel's usual name is replaced, which tells a missing engine from a page that
            // failed to load. This notice has no retry button, as there is no browser to retry
            // with.
            notice->setObjectName(QStringLiteral("webEngineMissing"));
            reason->setText(page->engineError());
            return notice;
        }
        auto* view = new BrowserTabView(*page->browser(), parent);
        // The questions go to the window that shows the tab now (the main window or a detached one).
        page->browser()->setAsks(dialogAsks(view, present));
        return view;
    };
}

} // namespace WebTabs

} // namespace kol
