// The main window with its messages recorded and its file dialogs answered, for the
// tests of the finishing panels.
#pragma once

#include "app/main_window.h"
#include "app/overlay_host.h"
#include "app/parameter_panel.h"
#include "effects/register_effects.h"
#include "engine/effect_registry.h"
#include "test_util.h"
#include "tools/texture_overlay.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

namespace paneltest {

using namespace quillora;

class PanelForm : public ui::TForm1 {
 public:
  using TForm1::FEffectPanel;
  using TForm1::FHistory;
  using TForm1::FMainMenu;
  using TForm1::FOverlay;
  using TForm1::FParameterPanel;
  using TForm1::FResultImage;
  using TForm1::FSourceImage;
  using TForm1::FView;
  using TForm1::FWorkspace;

  QStringList messages;
  QString openAnswer;
  QStringList openAnswers;  // the multi-select dialog's answer

  template <class Panel>
  Panel* OpenPanel() const {
    return FOverlay->IsOpen() ? qobject_cast<Panel*>(FOverlay->Panel()) : nullptr;
  }

 protected:
  void ShowMessageBox(const QString& text) override { messages << text; }
  QString AskOpenFileName(const ui::FileDialogRequest&) override { return openAnswer; }
  QStringList AskOpenFileNames(const ui::FileDialogRequest&) override { return openAnswers; }
};

// A full render that holds the document until released.
inline std::atomic<bool> g_holdRelease{false};
inline std::atomic<bool> g_holding{false};
inline void HoldingEffect(const Image&, Surface& dest, int, int, int, int, int, bool preview) {
  if (preview) return;
  g_holding = true;
  while (!g_holdRelease) {
    CheckCancellation();
    QThread::msleep(2);
  }
  g_holding = false;
  dest.clear(0xFF0000FF);
}
inline void NoEffect(const Image&, Surface&, int, int, int, int, int, bool) {}

class PanelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterBuiltinEffects();
    for (const EffectCategory& category : EffectCategories())
      for (int id : category.effects)
        if (!EffectProcFor(id)) RegisterEffect(id, &NoEffect);
    InstallTextureOverlay();
  }

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    form = std::make_unique<PanelForm>();
    form->setAttribute(Qt::WA_QuitOnClose, false);
    form->show();
    ASSERT_TRUE(testutil::WaitFor([&] { return form->Initialized(); }, 5000));
  }
  void TearDown() override { form.reset(); }

  // `image` written to a file and opened as the document.
  void Load(const gfx::Image& image) {
    const QString path = dir.filePath(QStringLiteral("doc.png"));
    ASSERT_TRUE(image.qimage().save(path));
    ASSERT_TRUE(form->LoadLargeImage(path));
  }
  // The result replaced as a finished render would (one history entry).
  void SetResult(const gfx::Image& image) {
    form->SetResultImage(image);
    form->SaveHistory();
    form->RedrawMainView();
  }
  void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(form.get(), Qt::Key(key), mods);
  }
  // Lets the deferred closes and selections run.
  void Settle() { QTest::qWait(20); }

  QTemporaryDir dir;
  std::unique_ptr<PanelForm> form;
};

// Paints the whole picture opaque blue: a stand-in effect whose result is plain to see.
inline void BlueEffect(const Image&, Surface& dest, int, int, int, int, int, bool) {
  dest.clear(0xFF0000FF);
}

// The window with Watercolor's routine replaced by BlueEffect (put back afterwards),
// Watercolor selected and no texture over the results, so that colours compare plainly.
class BlueEffectTest : public PanelTest {
 protected:
  static constexpr int kEffect = 300;
  void SetUp() override {
    PanelTest::SetUp();
    old_ = EffectProcFor(kEffect);
    RegisterEffect(kEffect, &BlueEffect);
    form->SelectEffect(kEffect);
    form->FParameterPanel->textureSwitch->setChecked(false);
  }
  void TearDown() override {
    g_holdRelease = true;
    PanelTest::TearDown();
    RegisterEffect(kEffect, old_);
  }
  TEffectProc old_ = nullptr;
};

inline bool SamePixels(const gfx::Image& a, const gfx::Image& b) {
  return a.width() == b.width() && a.height() == b.height() &&
         testutil::MaxChannelDifference(a, b) == 0;
}

}  // namespace paneltest
