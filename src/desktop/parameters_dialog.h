// `frmparam`: the parameters dialog. It shows param.ini and vats.dat in its
// controls, writes both back on "Kαταχωρηση" and then has the program end,
// since saved settings take effect at the next start. Not modal; created afresh
// at each opening. It reaches the station only through the hooks it is given.
#pragma once

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <string>

#include "common/failure.h"
#include "common/operator_view.h"
#include "settings/param_file.h"
#include "settings/vat_file.h"
#include "station/station_ports.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace ermolux {

class frmparam : public QWidget {
  Q_OBJECT

 public:
  // Builds the controls in their design state; Load() fills them.
  explicit frmparam(ParametersDialogHooks hooks, QWidget* parent = nullptr);
  ~frmparam() override;

  // Loading: `Timer2` off, param.ini into the controls, then the VAT rates.
  // Throws Failure when param.ini cannot be read.
  void Load();

  // The buttons' actions (also reachable by clicking them).
  void Restore();  // "Eπαναφορα"
  void Save();     // "Kαταχωρηση"

  // Controls, named as the dialog names them.
  QLabel* Label1 = nullptr;
  QComboBox* comtxt = nullptr;
  QComboBox* baudtxt = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* filetxt = nullptr;
  QLabel* Label5 = nullptr;
  QLineEdit* location = nullptr;
  QLabel* Label3 = nullptr;
  QComboBox* typetxt = nullptr;
  QCheckBox* descreption = nullptr;
  QCheckBox* comments = nullptr;
  QCheckBox* quantity = nullptr;
  QCheckBox* keyb_locked = nullptr;
  QCheckBox* multi_print = nullptr;
  QCheckBox* dirdep = nullptr;
  QCheckBox* ChkAuto = nullptr;
  QGroupBox* Frame1 = nullptr;
  QCheckBox* print_code_numeric = nullptr;
  QCheckBox* print_code_ascii = nullptr;
  QGroupBox* Frame2 = nullptr;
  QRadioButton* total_file = nullptr;
  QRadioButton* total_1 = nullptr;
  QRadioButton* total_2 = nullptr;
  QLabel* Label4 = nullptr;
  QLineEdit* cnvtxt = nullptr;
  QCheckBox* defacto = nullptr;
  QGroupBox* Frame3 = nullptr;
  std::array<QLineEdit*, kVatCategories> txtVatRate{};
  std::array<QLabel*, kVatCategories> Label6{};
  QPushButton* OK = nullptr;
  QPushButton* restore = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void OnDefactoClicked(bool ticked);
  void Fail(const Failure& failure);
  void RunAsHandler(const std::function<void()>& body);

  ParametersDialogHooks hooks_;
  bool closed_ = false;
};

// Opens the dialog, or only brings it to the front when it is already open.
// `open` remembers the open dialog (it becomes null when the dialog closes,
// which deletes it), so each opening creates the dialog afresh. Returns the
// dialog, or nullptr when param.ini could not be read (`hooks.fatal` has run).
frmparam* OpenParametersDialog(QPointer<frmparam>& open, QWidget* parent,
                               const ParametersDialogHooks& hooks);

}  // namespace ermolux
