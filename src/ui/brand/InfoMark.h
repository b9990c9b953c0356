#pragma once
// Small shared marks: an (i) button whose click opens an explanation below it, a label followed by
// such a mark, and the two ways a relay failure is shown (an inline note, a warning badge).

#include <QFrame>
#include <QPointer>
#include <QToolButton>
#include <QUrl>
#include <QWidget>
#include <QList>
#include <functional>
#include <utility>

class QLabel;

namespace kol {

// A borderless button that opens a popup below itself with a text, and optionally a link under
// it that opens in the default browser (a page shipped with the program in a window of its own,
// HelpPage.h); a click outside closes it.
class PopoverButton : public QToolButton {
    Q_OBJECT
public:
    PopoverButton(const QString& symbol, const QColor& colour, const QString& text, int width, int padding,
                  QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    // Lines each led by its symbol, shown in place of the plain text (8 apart); set before the
    // popover first opens.
    void setLines(const QList<std::pair<QString, QString>>& lines);
    // Adds the link below the text (10 apart), set before the popover first opens.
    void setLink(const QString& title, const QUrl& url);
    bool isShown() const;
    QFrame* popover() const { return popover_; }

private:
    void toggle();

    QString text_;
    QList<std::pair<QString, QString>> lines_;
    QString linkTitle_;
    QUrl linkURL_;
    int width_;
    int padding_;
    QPointer<QFrame> popover_;
    QLabel* label_ = nullptr;
};

// The (i) mark: the help text as tooltip, accessible hint and popover, 320 wide.
class InfoMark : public PopoverButton {
    Q_OBJECT
public:
    explicit InfoMark(const QString& help, QWidget* parent = nullptr);
};

// A label followed by its mark, 6 apart.
class InfoLabel : public QWidget {
    Q_OBJECT
public:
    InfoLabel(const QString& title, const QString& help, QWidget* parent = nullptr);
    InfoMark* mark() const { return mark_; }

private:
    InfoMark* mark_ = nullptr;
};

// What a relay failure gives its views: the French message and whether the user can act on it.
struct RelayFailureText {
    QString message;
    bool asksForNewKey = false; // the sync key changed: "Saisir la nouvelle clé…"
};

// An inline warning: the message in orange, a close button when `onDismiss` is given, the action
// button when the failure asks for the new key and `onEnterKey` is given.
class RelayFailureNote : public QWidget {
    Q_OBJECT
public:
    RelayFailureNote(const RelayFailureText& failure, std::function<void()> onEnterKey = {},
                     std::function<void()> onDismiss = {}, QWidget* parent = nullptr);
};

// A small warning sign whose message is its tooltip and opens in a popover, 300 wide.
class RelayWarningBadge : public PopoverButton {
    Q_OBJECT
public:
    explicit RelayWarningBadge(const RelayFailureText& failure, QWidget* parent = nullptr);
    void setFailure(const RelayFailureText& failure);
};

} // namespace kol
