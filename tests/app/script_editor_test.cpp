// The script editor driven through the window: the insertion buttons, the parse report,
// a run of the example script step by step into one history entry, and a cancelled run
// that changes nothing.
#include "app/script_editor.h"
#include "app/parameter_panel.h"
#include "app/widgets.h"
#include "panel_fixture.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>

namespace paneltest {
namespace {

using ui::TFormScriptEditor;

// Ignores its source and every parameter and fills the destination with one opaque grey, so each
// effect the example script calls finishes at once.
void GreyEffect(const Image&, Surface& dest, int, int, int, int, int, bool) {
  dest.clear(0xFF808080);
}

// SetUp swaps effects 300, 301, 303 and 401 for GreyEffect and keeps their earlier procedures in
// saved_. TearDown puts every saved procedure back, including any that a test pushes itself, such
// as 302.
class ScriptEditorTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    // The example script's effects, made quick: their own tests are elsewhere.
    for (int id : {300, 301, 303, 401}) {
      // Saved before the swap, so TearDown can restore the procedure that was registered before
      // this test.
      saved_.push_back({id, EffectProcFor(id)});
      RegisterEffect(id, &GreyEffect);
    }
  }
  void TearDown() override {
    // Undoes the false that the tests using HoldingEffect set. It runs before the base teardown,
    // and the effect procedures are restored only after that teardown.
    g_holdRelease = true;
    PanelTest::TearDown();
    for (const auto& [id, proc] : saved_) RegisterEffect(id, proc);
  }
  TFormScriptEditor* Open() {
    // Ctrl+E opens the editor through the window's shortcut. The tests assert the returned pointer
    // before they use it.
    Key(Qt::Key_E, Qt::ControlModifier);
    return form->ScriptEditor();
  }
  void WaitIdle() {
    // Polls for up to 20000 ms. An ASSERT inside this void helper only returns from the helper, so
    // the caller keeps running after a timeout.
    ASSERT_TRUE(testutil::WaitFor([&] { return !form->ScriptRunning(); }, 20000));
    Settle();
  }
  // Pairs of effect id and earlier procedure, restored in the order they were pushed.
  std::vector<std::pair<int, TEffectProc>> saved_;
};

TEST_F(ScriptEditorTest, InsertionButtonsWriteTheCurrentSettings) {
  Load(testutil::SolidImage(40, 30, 0xFF204060));
  form->SelectEffect(300);
  // One value per slider, in slider order; the inserted EFFECT line lists them the same way:
  // "EFFECT 300 30 40 40 100 20".
  const int values[5] = {30, 40, 40, 100, 20};
  for (int i = 0; i < 5; ++i) form->FParameterPanel->sliders[size_t(i)]->setValue(values[i]);
  TFormScriptEditor* editor = Open();
  ASSERT_TRUE(editor);
  EXPECT_TRUE(editor->isVisible());
  // Each insertion adds a new line after the existing text. The expected text joins the lines with
  // "\n" and has no trailing newline.
  editor->SetScriptText(QStringLiteral("RESET"));
  editor->findChild<QPushButton*>(QStringLiteral("insert:Effect (current)"))->click();
  editor->findChild<QPushButton*>(QStringLiteral("insert:Text"))->click();
  editor->findChild<QPushButton*>(QStringLiteral("insert:Do not clear"))->click();
  EXPECT_EQ(editor->ScriptText(), QStringLiteral("RESET\nEFFECT 300 30 40 40 100 20\n"
                                                 "TEXT 50% 50% \"Quillora\"\nNOCLEAR"));
  // A mode other than "normal" is appended to the line; "normal" leaves the mode off.
  EXPECT_EQ(editor->BlendLine(QStringLiteral("multiply")),
            QStringLiteral("BLEND myslot 50 multiply"));
  EXPECT_EQ(editor->BlendLine(QStringLiteral("normal")), QStringLiteral("BLEND myslot 50"));
}

TEST_F(ScriptEditorTest, ParseErrorsAreListedFiveAtMostAndNothingRuns) {
  Load(testutil::SolidImage(40, 30, 0xFF204060));
  TFormScriptEditor* editor = Open();
  ASSERT_TRUE(editor);
  const int count = form->FHistory.Count();
  // Seven bad lines give seven errors. The report has a heading, an unchecked line at index 1,
  // five errors, and a last line for the 7 - 5 = 2 errors not shown, which makes 8 lines.
  editor->SetScriptText(QStringLiteral("FOO\nBAR\nSAVE\nLOAD\nBLEND x\nEFFECT 1 2\nRESIZE 0 5"));
  editor->RunClick();
  EXPECT_EQ(editor->StatusText(), QStringLiteral("Parse errors found"));
  ASSERT_EQ(form->messages.size(), 1);
  const QStringList lines = form->messages.first().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 8);
  EXPECT_EQ(lines[0], QStringLiteral("Script errors:"));
  EXPECT_EQ(lines[2], QStringLiteral("Line 1: Unknown command \"FOO\""));
  EXPECT_EQ(lines[7], QStringLiteral("... and 2 more errors"));
  EXPECT_FALSE(editor->Running());
  EXPECT_EQ(form->FHistory.Count(), count);
  // Comments only: nothing to run.
  editor->SetScriptText(QStringLiteral("# nothing\n   # here"));
  editor->RunClick();
  EXPECT_EQ(editor->StatusText(), QStringLiteral("Script is empty"));
}

// No text is set, so the run uses the text the editor opened with; the fifteen steps expected here
// are that example's.
TEST_F(ScriptEditorTest, TheExampleScriptRunsItsFifteenStepsIntoOneHistoryEntry) {
  Load(testutil::SolidImage(120, 90, 0xFF204060));
  TFormScriptEditor* editor = Open();
  ASSERT_TRUE(editor);
  const int count = form->FHistory.Count();
  const gfx::Image before = form->FResultImage;
  // Turned on first, so the final check shows the script restored it after switching it off.
  form->FParameterPanel->eraseSwitch->setChecked(true);
  QStringList steps;
  // Records each step as "step/total description", for example "2/15 Watercolor".
  QObject::connect(editor, &TFormScriptEditor::stepShown, editor,
                   [&steps](int step, int total, const QString& description) {
                     steps << QStringLiteral("%1/%2 %3").arg(step).arg(total).arg(description);
                   });
  editor->RunClick();
  EXPECT_TRUE(editor->Running());
  EXPECT_FALSE(editor->closeButton->isEnabled());
  // A second click while running must not start another run or disturb the one in progress.
  editor->RunClick();  // ignored while running
  ASSERT_TRUE(testutil::WaitFor([&] { return !form->ScriptRunning(); }, 60000));
  Settle();
  EXPECT_EQ(editor->StatusText(), QStringLiteral("Script completed successfully"));
  EXPECT_TRUE(editor->closeButton->isEnabled());
  ASSERT_EQ(steps.size(), 15);
  EXPECT_EQ(steps.first(), QStringLiteral("1/15 Reset to source"));
  EXPECT_EQ(steps[1], QStringLiteral("2/15 Watercolor"));
  EXPECT_EQ(steps.last(), QStringLiteral("15/15 Apply texture"));
  // Fifteen steps add one history entry and produce a new result image.
  EXPECT_EQ(form->FHistory.Count(), count + 1);
  EXPECT_NE(form->FResultImage.uniqueId(), before.uniqueId());
  // NOCLEAR in the script switched "Erase background" off for its duration only.
  EXPECT_TRUE(form->FParameterPanel->eraseSwitch->isChecked());
}

TEST_F(ScriptEditorTest, ACancelledRunChangesNothing) {
  Load(testutil::SolidImage(60, 40, 0xFF204060));
  TFormScriptEditor* editor = Open();
  ASSERT_TRUE(editor);
  // Pushed onto saved_ so TearDown restores 302 along with the fixture's four effects.
  saved_.push_back({302, EffectProcFor(302)});
  RegisterEffect(302, &HoldingEffect);
  g_holdRelease = false;
  const gfx::Image before = form->FResultImage;
  const int count = form->FHistory.Count();
  form->FParameterPanel->eraseSwitch->setChecked(true);
  // RESET comes after the held effect, so cancelling while the effect is held means RESET never
  // runs.
  editor->SetScriptText(QStringLiteral("NOCLEAR\nEFFECT 302 1 2 3 4 5\nRESET"));
  editor->RunClick();
  // The run has reached effect 302 once the holding effect sets g_holding.
  ASSERT_TRUE(testutil::WaitFor([] { return g_holding.load(); }, 10000));
  // The document waits for the script.
  form->UndoClick();
  form->ApplyEffectClick();
  // After both calls the window has shown exactly this one message.
  EXPECT_EQ(form->messages,
            QStringList{QStringLiteral("Please wait for \"Script\" to finish processing.")});
  editor->cancelButton->click();
  WaitIdle();
  EXPECT_EQ(editor->StatusText(), QStringLiteral("Error: Cancelled by user"));
  // A cancelled run keeps the old image, adds no history entry, and still turns "Erase background"
  // back on.
  EXPECT_EQ(form->FResultImage.uniqueId(), before.uniqueId());
  EXPECT_EQ(form->FHistory.Count(), count);
  EXPECT_TRUE(form->FParameterPanel->eraseSwitch->isChecked());
}

TEST_F(ScriptEditorTest, ClosingTheWindowDuringARunStopsTheScriptWithoutWaitingForever) {
  Load(testutil::SolidImage(60, 40, 0xFF204060));
  TFormScriptEditor* editor = Open();
  ASSERT_TRUE(editor);
  saved_.push_back({302, EffectProcFor(302)});
  RegisterEffect(302, &HoldingEffect);
  g_holdRelease = false;
  // The script still has to put the switch back when the effect stops.
  editor->SetScriptText(QStringLiteral("NOCLEAR\nEFFECT 302 1 2 3 4 5"));
  editor->RunClick();
  ASSERT_TRUE(testutil::WaitFor([] { return g_holding.load(); }, 10000));
  // Returns once the worker has ended: a worker left running would end the process, and
  // one left waiting on the window that waits for it would hang here.
  form.reset();
  g_holding = false;
}

}  // namespace
}  // namespace paneltest
