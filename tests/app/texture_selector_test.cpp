// The texture selector driven through the window: the tool row, the thumbnails, the
// boxes, Enter, the stored settings and the history.
#include "app/texture_selector.h"
#include "app/effect_panel.h"
#include "app/thumbnail_grid.h"
#include "brushes/image_repository.h"
#include "engine/random.h"
#include "panel_fixture.h"
#include "tools/texture_overlay.h"

#include <QDoubleSpinBox>
#include <QFile>
#include <QPushButton>

namespace paneltest {
namespace {

using ui::TFrameTextureSelector;

// Makes TForm1's stored texture settings public so the tests can read them through Form().
class TextureForm : public PanelForm {
 public:
  using TForm1::StoredTextureBitmap;
  using TForm1::StoredTextureName;
  using TForm1::StoredTextureNumber;
  using TForm1::StoredTextureScale;
  using TForm1::StoredTextureSettingsValid;
  using TForm1::StoredTextureStrength;
};

// A result with a transparent corner, which the history keeps losslessly.
gfx::Image Result(int w, int h) {
  // Pixels in the 4 x 4 top-left corner are zero. Every other pixel is opaque; for example, at
  // (10, 5) red is 60 + 30 = 90, green is 90 + 10 = 100 and blue is 0x80.
  std::vector<uint32_t> argb(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      argb[size_t(y * w + x)] = (x < 4 && y < 4) ? 0u
                                                 : 0xFF000000u | uint32_t(60 + x * 3) << 16 |
                                                       uint32_t(90 + y * 2) << 8 | 0x80u;
  return testutil::MakeImage(w, h, argb);
}

// Builds a TextureForm instead of the base fixture's form. Form() casts to TextureForm and is
// valid only because SetUp created that type.
class TextureSelectorTest : public PanelTest {
 protected:
  void SetUp() override {
    // Checks the temporary directory the custom texture test writes into.
    ASSERT_TRUE(dir.isValid());
    form = std::make_unique<TextureForm>();
    form->setAttribute(Qt::WA_QuitOnClose, false);
    form->show();
    // Waits up to 5000 ms for the window to finish initialising before any test drives it.
    ASSERT_TRUE(testutil::WaitFor([&] { return form->Initialized(); }, 5000));
  }
  TextureForm& Form() const { return static_cast<TextureForm&>(*form); }
  TFrameTextureSelector* Panel() const { return form->OpenPanel<TFrameTextureSelector>(); }
  // Reads the "TextureList" images from the shared repository on each call, so it also sees a
  // texture loaded during the test.
  std::vector<NamedImage> Textures() const {
    return TForm3::Instance().ImageList(QStringLiteral("TextureList"));
  }
};

TEST_F(TextureSelectorTest, ApplyTextureOverlaysTheResultOnceStoresTheChoiceAndUndoes) {
  const std::vector<NamedImage> textures = Textures();
  // Tile 2 is used below, so at least three textures are needed.
  ASSERT_GE(textures.size(), 3u);
  Load(Result(48, 36));
  const gfx::Image before = form->FResultImage;
  const int count = form->FHistory.Count();

  form->FEffectPanel->textureButton->click();
  TFrameTextureSelector* panel = Panel();
  ASSERT_TRUE(panel);
  EXPECT_TRUE(panel->applyButton->hasFocus());
  ASSERT_EQ(panel->thumbnails->Count(), int(textures.size()));
  EXPECT_EQ(panel->thumbnails->Selected(), 1);  // the second texture, nothing stored yet
  panel->thumbnails->Tile(2)->click();
  panel->strengthBox->setFocus();
  panel->strengthBox->selectAll();
  // selectAll first, so "80" replaces the old strength instead of being added to it.
  QTest::keyClicks(panel->strengthBox, QStringLiteral("80"));
  panel->scaleBox->setValue(0.5);

  // The same seed before Enter and before ApplyTexture gives both the same random sequence, so
  // their pixels can be compared exactly.
  SetRandomSeed(5);
  Key(Qt::Key_Return);
  SetRandomSeed(5);
  const gfx::Image expected = ApplyTexture(before, textures[2].image, 80, 0.5f);
  EXPECT_TRUE(SamePixels(form->FResultImage, expected));
  EXPECT_FALSE(SamePixels(form->FResultImage, before));
  EXPECT_EQ(form->FHistory.Count(), count + 1);
  Settle();
  EXPECT_FALSE(form->IsOverlayOpen());
  // Stored for "Add texture" and for the next opening.
  EXPECT_TRUE(Form().StoredTextureSettingsValid);
  EXPECT_EQ(Form().StoredTextureName, textures[2].name);
  // Tile index 2 is stored as number 3.
  EXPECT_EQ(Form().StoredTextureNumber, 3);
  EXPECT_EQ(Form().StoredTextureStrength, 80.0f);
  EXPECT_EQ(Form().StoredTextureScale, 0.5f);
  // The stored bitmap is the list's own image, not a copy with a new id.
  EXPECT_EQ(Form().StoredTextureBitmap.uniqueId(), textures[2].image.uniqueId());

  form->UndoClick();
  EXPECT_TRUE(SamePixels(form->FResultImage, before));

  form->FEffectPanel->textureButton->click();
  panel = Panel();
  ASSERT_TRUE(panel);
  // Reopening restores the stored tile, strength and scale.
  EXPECT_EQ(panel->thumbnails->Selected(), 2);
  EXPECT_EQ(panel->Strength(), 80.0f);
  EXPECT_EQ(panel->Scale(), 0.5f);
  // Escape leaves everything as it was.
  Key(Qt::Key_Escape);
  Settle();
  EXPECT_FALSE(form->IsOverlayOpen());
  EXPECT_TRUE(SamePixels(form->FResultImage, before));
  EXPECT_TRUE(form->messages.isEmpty()) << qPrintable(form->messages.join('\n'));
}

TEST_F(TextureSelectorTest, ACustomTextureJoinsTheListSelectedAndABadFileIsReported) {
  Load(Result(48, 36));
  form->FEffectPanel->textureButton->click();
  TFrameTextureSelector* panel = Panel();
  ASSERT_TRUE(panel);
  const int before = panel->thumbnails->Count();

  const QString bad = dir.filePath(QStringLiteral("broken.png"));
  QFile file(bad);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not a picture");
  file.close();
  // Set before the click; the load button then reads this file, and a failed read leaves the
  // thumbnail list unchanged.
  form->openAnswer = bad;
  panel->loadButton->click();
  ASSERT_EQ(form->messages.size(), 1);
  EXPECT_TRUE(form->messages[0].startsWith(QStringLiteral("Error: ")))
      << qPrintable(form->messages[0]);
  EXPECT_EQ(panel->thumbnails->Count(), before);

  const QString good = dir.filePath(QStringLiteral("linen.png"));
  ASSERT_TRUE(testutil::SolidImage(16, 16, 0xFF777777).qimage().save(good));
  form->openAnswer = good;
  panel->loadButton->click();
  ASSERT_EQ(panel->thumbnails->Count(), before + 1);
  // The new texture is the last tile and becomes the selection; its name is the file name without
  // ".png".
  EXPECT_EQ(panel->thumbnails->Selected(), before);
  EXPECT_EQ(panel->thumbnails->Item(before).name, QStringLiteral("linen"));
  // Also added to the shared list, not only to the panel's thumbnails.
  EXPECT_EQ(Textures().back().name, QStringLiteral("linen"));
}

}  // namespace
}  // namespace paneltest
