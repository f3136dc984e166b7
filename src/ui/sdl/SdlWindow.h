// Shows a Window on the desktop through SDL2: the view tree drawn at the display scale into an
// SDL window of 320 x 480 points, the mouse as the finger, the wheel as scrolling, SDL text
// input (so input methods work) for the focused text field, and the window's showing and closing
// as the application's launch and end. The main run loop sleeps in SDL's event wait; a frame is
// drawn only when something changed (and nothing while the window is minimised or hidden).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "ui/Geometry.h"

struct SDL_Window;
union SDL_Event;

namespace tw::ui {

class Renderer;
class SdlEventWaiter;
class View;
class Window;

class SdlWindow {
 public:
  // Opens the window for `window` (not owned; it must outlive this) at `scale` (0: the display
  // scale) and makes the main loop wait in SDL. Null, with the reason in *error, when SDL's
  // video cannot start (no display). The window is born with `title`, so no other name shows
  // before the program's own.
  static std::unique_ptr<SdlWindow> open(Window& window, double scale = 0,
                                         std::string* error = nullptr,
                                         const std::string& title = {});
  ~SdlWindow();
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  // Runs the main loop until the window is closed (or the loop is stopped).
  void run();

  // Handles one SDL event as the window would. The pump calls it; tests feed it too.
  void handle(const SDL_Event& event);
  // Drains SDL's queue through handle().
  void pumpEvents();
  // Draws a frame now if anything changed since the last one (or `force`).
  void present(bool force = false);

  // The window's pixels as they are on screen, as PNG.
  bool screenshot(const std::filesystem::path& path) const;

  uint64_t framesDrawn() const { return frames_; }
  uint64_t sleeps() const;
  double scale() const { return scale_; }
  SDL_Window* sdlWindow() const { return sdl_; }
  // Where a point of the screen is in the SDL window's coordinates (for scripted input).
  Point toWindowPixels(Point points) const { return {points.x * scale_, points.y * scale_}; }

 private:
  SdlWindow(Window& window, SDL_Window* sdl, double scale);
  Point toPoints(int x, int y) const { return {x / scale_, y / scale_}; }
  void syncTextInput();

  Window& window_;
  SDL_Window* sdl_;
  double scale_;
  std::unique_ptr<Renderer> renderer_;
  std::shared_ptr<SdlEventWaiter> waiter_;
  bool pumpPosted_ = false;
  bool fingerDown_ = false;
  bool shown_ = false;
  bool minimized_ = false;
  bool exposed_ = true;
  std::weak_ptr<View> inputField_;  // the field text input was last started for
  uint64_t frames_ = 0;
};

}  // namespace tw::ui
