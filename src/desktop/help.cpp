#include "desktop/help.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

#include <filesystem>
#include <string>

#include "common/installed_files.h"
#include "common/log.h"

namespace ermolux {

void OpenHelpText() {
  // The desktop's viewer for plain text; no shell, no program named here.
  const std::filesystem::path file =
      HelpTextFile(QDir::current().absolutePath().toStdString(), ProgramFolder());
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
  if (!QDesktopServices::openUrl(url)) {
    LogEvent("help text cannot be opened: " + file.string(), LogPriority::Warning);
  }
}

}  // namespace ermolux
