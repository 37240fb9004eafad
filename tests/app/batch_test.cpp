// Batch processing driven through the window: the effect or a script applied to each
// chosen file, results saved beside their inputs with "_QL", a failing file reported
// while the batch goes on, and "Cancel batch".
#include "app/batch_panels.h"
#include "app/parameter_panel.h"
#include "gfx/codec.h"
#include "panel_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

namespace paneltest {
namespace {

using ui::BatchPrepPanel;

// Fixture for the batch tests, built on BlueEffectTest; the checks below expect the fixture's
// effect to turn a grey pixel into opaque blue 0xFF0000FF.
class BatchTest : public BlueEffectTest {
 protected:
  // Saves a 24x16 picture of grey 0xFF808080 into the test folder in the given Qt format and
  // returns its path. A failed save is only recorded, so the path comes back either way.
  QString Write(const QString& name, const char* format) {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(testutil::SolidImage(24, 16, 0xFF808080).qimage().save(path, format));
    return path;
  }
  BatchPrepPanel* Prep() const { return form->OpenPanel<BatchPrepPanel>(); }
  // Waits up to 20 s for the batch to finish, then lets pending events settle. The ASSERT ends
  // only this helper, so a calling test goes on after a timeout.
  void WaitDone() {
    ASSERT_TRUE(testutil::WaitFor([&] { return !form->BatchRunning(); }, 20000));
    Settle();
  }
  // The pixel at (width / 2, height / 2) of the decoded file, which is (12, 8) for the 24x16
  // pictures written here.
  static uint32_t Centre(const QString& path) {
    const gfx::Image image = gfx::DecodeImageFile(path);
    return image.row(image.height() / 2)[image.width() / 2];
  }
};

TEST_F(BatchTest, EachFileIsSavedBesideItsInputAndAFailingFileIsReportedWhileTheBatchGoesOn) {
  const QString photo = Write(QStringLiteral("Photo.JPG"), "JPG");
  const QString scan = Write(QStringLiteral("scan.bmp"), "BMP");
  // Text in a file with an image extension, so decoding fails.
  const QString broken = dir.filePath(QStringLiteral("broken.png"));
  {
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
  }
  // The unreadable file sits between two good ones, so a batch that went on past the failure must
  // still produce scan_QL.png.
  form->openAnswers = {photo, broken, scan};
  Key(Qt::Key_B, Qt::ControlModifier);
  BatchPrepPanel* prep = Prep();
  ASSERT_TRUE(prep);
  EXPECT_EQ(form->FSourceImage.width(), 24);  // the first file, to tune on
  prep->FBatchStartBtn->click();
  WaitDone();
  // The input's "JPG" extension comes back in lower case. JPEG is lossy, so only the blue byte is
  // checked, within 8 of 0xFF.
  EXPECT_NEAR(int(Centre(dir.filePath(QStringLiteral("Photo_QL.jpg"))) & 0xFF), 0xFF, 8);
  // The BMP input is saved as PNG, which is lossless, so the exact blue pixel is expected.
  EXPECT_EQ(Centre(dir.filePath(QStringLiteral("scan_QL.png"))), 0xFF0000FFu);
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("broken_QL.png"))));
  // Exactly one message: the summary on its first line and the failing file with its reason on its
  // last.
  ASSERT_EQ(form->messages.size(), 1);
  const QStringList report = form->messages.first().split(QLatin1Char('\n'));
  EXPECT_EQ(report.first(), QStringLiteral("Batch complete: 2 of 3 images processed."));
  EXPECT_TRUE(report.last().startsWith(QLatin1String("broken.png: ")))
      << report.last().toStdString();
}

TEST_F(BatchTest, AScriptRunsOnEveryFileAndAScriptWithErrorsIsRefused) {
  const QString a = Write(QStringLiteral("a.png"), "PNG");
  const QString b = Write(QStringLiteral("b.png"), "PNG");
  const QString bad = dir.filePath(QStringLiteral("bad.qls"));
  const QString good = dir.filePath(QStringLiteral("good.qls"));
  // "FOO" is an unknown command, so loading must refuse that script. The good script turns the
  // picture blue and then blends the source back in at 50.
  for (const auto& [path, text] :
       {std::pair{bad, "FOO\nRESET"}, std::pair{good,
                                                "# grey to blue, then half back\n"
                                                "EFFECT 300 1 2 3 4 5\nBLEND src 50"}}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  form->openAnswers = {a, b};
  Key(Qt::Key_B, Qt::ControlModifier);
  BatchPrepPanel* prep = Prep();
  ASSERT_TRUE(prep);
  // The bad script is loaded first, so the good one must still load after a refusal.
  form->openAnswer = bad;
  prep->loadScriptButton->click();
  ASSERT_EQ(form->messages.size(), 1);
  EXPECT_EQ(form->messages.first(),
            QStringLiteral("Script has errors:\nLine 1: Unknown command \"FOO\""));
  form->openAnswer = good;
  prep->loadScriptButton->click();
  EXPECT_EQ(prep->Text(), QStringLiteral("Batch will run script: good.qls"));
  prep->FBatchStartBtn->click();
  WaitDone();
  for (const char* out : {"a_QL.png", "b_QL.png"}) {
    const uint32_t p = Centre(dir.filePath(QString::fromLatin1(out)));
    // Blending half back: blue is (0x80 + 0xFF) / 2 = 191 and red is (0x80 + 0) / 2 = 64, within 2
    // for rounding.
    EXPECT_NEAR(int(p & 0xFF), (0x80 + 0xFF) / 2, 2) << out;
    EXPECT_NEAR(int((p >> 16) & 0xFF), 0x80 / 2, 2) << out;
  }
  EXPECT_EQ(form->messages.last(), QStringLiteral("Batch complete: 2 of 2 images processed."));
}

TEST_F(BatchTest, CancelBatchStopsTheRenderAndSavesNothingOfIt) {
  const QString a = Write(QStringLiteral("a.png"), "PNG");
  const QString b = Write(QStringLiteral("b.png"), "PNG");
  // HoldingEffect keeps the render going while g_holdRelease is false, so the cancel arrives while
  // the first file is still in progress.
  RegisterEffect(kEffect, &HoldingEffect);
  g_holdRelease = false;
  form->openAnswers = {a, b};
  Key(Qt::Key_B, Qt::ControlModifier);
  ASSERT_TRUE(Prep());
  Prep()->FBatchStartBtn->click();
  ASSERT_TRUE(testutil::WaitFor([] { return g_holding.load(); }, 10000));
  // The window is the batch's: other keys do nothing meanwhile.
  Key(Qt::Key_O, Qt::ControlModifier);
  // Escape is "Cancel batch": the held render is abandoned, neither file is saved, and the summary
  // counts 0 of 2.
  Key(Qt::Key_Escape);
  WaitDone();
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("a_QL.png"))));
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("b_QL.png"))));
  EXPECT_EQ(form->messages.last(), QStringLiteral("Batch complete: 0 of 2 images processed."));
}

}  // namespace
}  // namespace paneltest
