#pragma once
#include <QString>

namespace kol {

// Shows the file selected in the file manager (org.freedesktop.FileManager1), else opens its folder.
void revealInFileManager(const QString& path);

} // namespace kol
