#pragma once
// The components page of the credits tab: what the program builds on and under which licences,
// one row per component that opens on its project link and licence text (several may be open),
// and the notices file that gathers every text, shown in the file manager when it is there.
// Every row starts closed each time the page is made.

#include <QScrollArea>
#include <QSet>
#include <functional>

class QVBoxLayout;

namespace kol {

class CreditsPage : public QScrollArea {
    Q_OBJECT
public:
    using Reveal = std::function<void(const QString& path)>;

    // `licences` is the folder the texts are read from; `reveal` shows a file in the file manager.
    CreditsPage(const QString& licences, Reveal reveal, QWidget* parent = nullptr);

    bool isExpanded(const QString& file) const { return expanded_.contains(file); }
    void setExpanded(const QString& file, bool open);

    // The opening words, which name the components under the LGPL.
    static QString introduction();

private:
    QString licences_;
    Reveal reveal_;
    QSet<QString> expanded_;
};

} // namespace kol
