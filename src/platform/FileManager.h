#pragma once
#include <QString>
#include <functional>

namespace kol {

// Shows the file selected in the file manager (org.freedesktop.FileManager1), else opens its folder.
// `unanswered` runs (on the GUI thread) when neither could be done, so that the caller can say
// where the file is instead.
void revealInFileManager(const QString& path, std::function<void()> unanswered = {});

} // namespace kol
