// A navigation stack on the harness, with the program's one navigation controller pointing at
// it, and a folder of the test's own for the files it opens.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/TwoLayerViewController.h"
#include "app/shell/WTUIManager.h"
#include "media/Bitmap.h"
#include "media/JpegEncoder.h"
#include "support/TempHome.h"
#include "ui/ActionSheet.h"
#include "ui/AlertView.h"
#include "ui/NavigationController.h"
#include "ui/testing/Harness.h"

namespace tw::testing {

class AlbumScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness = std::make_unique<ui::testing::Harness>();
    root = std::make_shared<TwoLayerViewController>();
    root->setTitleLayerTitle("root");
    nav = std::make_shared<ui::NavigationController>(root);
    nav->setNavigationBarHidden(true);
    harness->setRoot(nav);
    WTUIManager::setMainNavigationController(nav);
    harness->settle();
  }

  void TearDown() override {
    ui::AlertView::dismissAllSilently();
    WTUIManager::setMainNavigationController({});
    nav.reset();
    root.reset();
    harness.reset();
  }

  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    auto path = home.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
    return write(name, std::string(bytes.begin(), bytes.end()));
  }

  // A JPEG of one colour, or with a red top half and a blue bottom half.
  static std::vector<uint8_t> jpeg(uint32_t width, uint32_t height, bool halves = true) {
    auto bitmap = media::Bitmap::create(width, height);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        bool top = !halves || y < height / 2;
        bitmap->setPixel(x, y, top ? 220 : 30, 60, top ? 40 : 200, 255);
      }
    }
    return *media::JpegEncoder::encode(*bitmap);
  }

  ui::ViewController* top() const { return nav->topViewController(); }

  support::TempHome home;
  std::unique_ptr<ui::testing::Harness> harness;
  std::shared_ptr<TwoLayerViewController> root;
  std::shared_ptr<ui::NavigationController> nav;
};

}  // namespace tw::testing
