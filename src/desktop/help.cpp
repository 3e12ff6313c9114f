#include "desktop/help.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

#include <string>

#include "common/log.h"

namespace ermolux {

void OpenHelpText() {
  // The desktop's viewer for plain text; no shell, no program named here.
  const QUrl url = QUrl::fromLocalFile(QDir::current().absoluteFilePath(QString::fromLatin1(kHelpFileName)));
  if (!QDesktopServices::openUrl(url)) {
    LogEvent(std::string("help text cannot be opened: ") + kHelpFileName, LogPriority::Warning);
  }
}

}  // namespace ermolux
