// A receipt left open at the register by a job whose command went
// unanswered: the window says so, nothing of another job is sent, and the
// operator's three resolutions each free the register, on a scripted register.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/state_texts.h"
#include "settings/vat_file.h"
#include "scripted_station.h"

namespace ermolux::testing {
namespace {

using Commands = std::vector<std::string>;

// A sale of one ΚΑΦΕ at `price` in VAT category 2 (13 %).
std::string Sale(const std::string& price) {
  return " PLU               \xCA\xC1\xD6\xC5                          1.000  " +
         std::string(9 - price.size(), ' ') + price + "   13.00";
}

class ReceiptOpen : public ScriptedStation {
 protected:
  // A station printing whose register took the first sale of print.1 and
  // then went silent on the second: the job ended kept, its receipt open.
  Station& LeaveAReceiptOpen() {
    WriteParamIni();
    if (WriteVatRates({24, 13, 6, 0, 0}) != 0) throw std::runtime_error("vats.dat cannot be written");
    WriteFile("print.1", {Sale("1.00"), Sale("2.00"), Sale("3.00"), " to    1       6.00"});
    Station& s = Make(Options());
    s.StartUp();
    s.SearchTick();
    s.StartPrinting();
    ClearCommands();
    port_->AnswerTo("KX200", {});                        // the register stops answering
    view_.answers = {BoxAnswer::Ok, BoxAnswer::Cancel};  // the unanswered box; the offer: later
    s.PollingTick();
    port_->ForgetRules();
    port_->AnswerTo("KX794ST", {});
    return s;
  }
  // The commands sent that begin with `prefix`.
  int CountOf(const std::string& prefix) const {
    int n = 0;
    for (const std::string& command : Sent()) n += command.starts_with(prefix) ? 1 : 0;
    return n;
  }
};

TEST_F(ReceiptOpen, NoOtherJobGoesIntoItAndTheWindowSaysSo) {
  Station& s = LeaveAReceiptOpen();
  EXPECT_TRUE(std::filesystem::exists("print.1")) << "kept";
  EXPECT_EQ(CountOf("KX100"), 1);
  EXPECT_EQ(view_.title, texts::kTitleReceiptOpen);
  ASSERT_FALSE(view_.boxes.empty());
  EXPECT_EQ(view_.boxes.back().buttons, BoxButtons::Resolutions) << "continue, voided, settled or later";

  WriteFile("print.2", {Sale("7.00"), " to    1       7.00"});
  ClearCommands();
  s.PollingTick();
  s.PollingTick();
  EXPECT_EQ(CountOf("KX700"), 0) << "nothing of the next customer's job";
  EXPECT_TRUE(std::filesystem::exists("print.2"));
  EXPECT_EQ(view_.title, texts::kTitleReceiptOpen);
}

// The operator's answers to the offer, made again by the next start of the
// station (a later run offers what this one left open).
struct Resolution {
  const char* name;
  std::vector<BoxAnswer> answers;
  // What reaches the register of print.1 afterwards, before print.2's sale.
  Commands rest_of_first_job;
  bool first_job_in_failed;
};

class Resolutions : public ReceiptOpen, public ::testing::WithParamInterface<Resolution> {};

TEST_P(Resolutions, FreeTheRegisterAndTheNextJobPrintsInAReceiptOfItsOwn) {
  const Resolution& row = GetParam();
  LeaveAReceiptOpen();
  WriteFile("print.2", {Sale("7.00"), " to    1       7.00"});
  station_.reset();  // the program ends; the ledger keeps the receipt (the next has a port of its own)
  view_.boxes.clear();
  view_.answers.assign(row.answers.begin(), row.answers.end());
  Station& s = Make(Options());
  s.StartUp();
  s.SearchTick();  // ready: the receipt left open is offered
  ASSERT_FALSE(view_.boxes.empty());
  EXPECT_NE(view_.boxes.front().text.find("print.1"), std::string::npos) << view_.boxes.front().text;
  s.StartPrinting();
  for (int tick = 0; tick < 4; ++tick) s.PollingTick();

  Commands sent;
  for (const std::string& command : Sent())
    if (command != "KXCL") sent.push_back(command);
  ASSERT_GE(sent.size(), row.rest_of_first_job.size() + 1) << ::testing::PrintToString(Sent());
  for (std::size_t i = 0; i < row.rest_of_first_job.size(); ++i)
    EXPECT_TRUE(sent[i].starts_with(row.rest_of_first_job[i])) << i << ": " << sent[i];
  EXPECT_TRUE(sent[row.rest_of_first_job.size()].starts_with("KX700")) << "the next job's own receipt";
  EXPECT_FALSE(std::filesystem::exists("print.1"));
  EXPECT_FALSE(std::filesystem::exists("print.2"));
  EXPECT_EQ(std::filesystem::exists("failed") && !std::filesystem::is_empty("failed"),
            row.first_job_in_failed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Resolutions,
    ::testing::Values(
        // Continue; the display shows the second sale taken: from the third.
        Resolution{
            "ContinueInFlightTaken", {BoxAnswer::Continue, BoxAnswer::Yes}, {"KX300", "KX600T1"}, false},
        // Continue; the second sale was not taken: it goes again.
        Resolution{"ContinueInFlightNotTaken",
                   {BoxAnswer::Continue, BoxAnswer::No},
                   {"KX200", "KX300", "KX600T1"},
                   false},
        // Settled at the register: the rest of print.1 is never sent.
        Resolution{"SettledAtTheRegister", {BoxAnswer::Settled}, {}, true},
        // Voided at the register: print.1 prints again whole, in a new receipt.
        Resolution{
            "VoidedAtTheRegister", {BoxAnswer::Voided}, {"KX100", "KX200", "KX300", "KX600T1"}, false}),
    [](const ::testing::TestParamInfo<Resolution>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ermolux::testing
