/*
 * Builds the about window in code and shows it without blocking the caller. The dialog is a child
 * of the main window and deletes itself when closed, so nothing here keeps a pointer to it; a
 * second request finds the open one by its object name. The buttons act through the view, which
 * must therefore outlive the dialog.
 */
#include "desktop/about_window.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "common/operator_view.h"
#include "station/about.h"

namespace ermolux {

namespace {

// Qt decodes the bytes as UTF-8, which keeps Greek text intact.
QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

// `StartSysInfo`: the system-information tool is not part of this platform,
// so the button goes straight to its message.
void StartSysInfo(OperatorView& view) {
  view.ShowMessage(kSysInfoUnavailable, "", BoxIcon::None, BoxButtons::Ok);
}

}  // namespace

void ShowAboutWindow(QWidget& window, OperatorView& view, Edition edition) {
  // One about window at a time: an open one is brought to the front.
  for (QDialog* open : window.findChildren<QDialog*>(QStringLiteral("frmAbout"))) {
    if (!open->isVisible()) continue;  // closed, waiting to be deleted
    open->raise();
    open->activateWindow();
    return;
  }

  auto* frmAbout = new QDialog(&window);
  // The search above depends on this exact name; with another one every request would open a
  // further window.
  frmAbout->setObjectName(QStringLiteral("frmAbout"));
  // Closing frees the dialog and its child widgets; otherwise each closed one would stay until the
  // main window goes.
  frmAbout->setAttribute(Qt::WA_DeleteOnClose);
  frmAbout->setModal(false);
  frmAbout->setWindowTitle(Q(std::string("Σχετικα ") + kProgramTitle));

  auto* picIcon = new QLabel(frmAbout);
  picIcon->setObjectName(QStringLiteral("picIcon"));
  picIcon->setPixmap(frmAbout->style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(48, 48));

  auto* lblTitle = new QLabel(Q(kProgramTitle), frmAbout);
  lblTitle->setObjectName(QStringLiteral("lblTitle"));
  QFont title_font = lblTitle->font();
  // Relative to the style's own font: a 10-point default gives a 16-point title.
  title_font.setPointSize(title_font.pointSize() + 6);
  title_font.setBold(true);
  lblTitle->setFont(title_font);

  auto* lblVersion = new QLabel(Q(VersionText(edition)), frmAbout);
  lblVersion->setObjectName(QStringLiteral("lblVersion"));

  auto* lblDescription =
      new QLabel(QStringLiteral("Για τεχνική υποστήριξη και πληροφορίες απευθυνθείτε στον "
                                "προμηθευτή της ταμειακής σας μηχανής ή στον τεχνικό που "
                                "εγκατέστησε το Ermolux."),
                 frmAbout);
  lblDescription->setObjectName(QStringLiteral("lblDescription"));
  lblDescription->setWordWrap(true);

  auto* cmdOK = new QPushButton(QStringLiteral("OK"), frmAbout);
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  cmdOK->setDefault(true);
  auto* cmdSysInfo = new QPushButton(QStringLiteral("&System Info..."), frmAbout);
  cmdSysInfo->setObjectName(QStringLiteral("cmdSysInfo"));

  // The inner layouts start without a parent; addLayout hands them to the outer one, which the
  // dialog owns.
  auto* texts = new QVBoxLayout();
  texts->addWidget(lblTitle);
  texts->addWidget(lblVersion);
  texts->addWidget(lblDescription);
  auto* top = new QHBoxLayout();
  top->addWidget(picIcon, 0, Qt::AlignTop);
  top->addLayout(texts, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdSysInfo);
  auto* layout = new QVBoxLayout(frmAbout);
  layout->addLayout(top);
  layout->addLayout(buttons);

  // The dialog is also the connection's context, so the connection ends with it. The deletion
  // after close waits for the event loop, so this handler can still finish its work.
  QObject::connect(cmdOK, &QPushButton::clicked, frmAbout, [frmAbout, &view] {
    frmAbout->close();
    view.SetVisible(true);
  });
  QObject::connect(cmdSysInfo, &QPushButton::clicked, frmAbout, [&view] { StartSysInfo(view); });

  frmAbout->show();
}

}  // namespace ermolux
