#include "ui/sdl/SdlWindow.h"

#include <SDL.h>
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <optional>

#include "rt/Log.h"
#include "ui/Application.h"
#include "ui/Clipboard.h"
#include "ui/MainThread.h"
#include "ui/TextField.h"
#include "ui/Window.h"
#include "ui/render/DisplayScale.h"
#include "ui/render/Renderer.h"
#include "ui/sdl/SdlEventWaiter.h"

namespace tw::ui {
namespace {

// Points of content one notch of the wheel scrolls.
constexpr double kWheelStep = 40;

std::optional<Key> toKey(SDL_Keycode sym, uint16_t mod) {
  if (mod & KMOD_CTRL) {
    switch (sym) {
      case SDLK_a:
        return Key::kSelectAll;
      case SDLK_c:
        return Key::kCopy;
      case SDLK_x:
        return Key::kCut;
      case SDLK_v:
        return Key::kPaste;
      default:
        break;
    }
  }
  switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return Key::kReturn;
    case SDLK_BACKSPACE:
      return Key::kBackspace;
    case SDLK_DELETE:
      return Key::kDelete;
    case SDLK_LEFT:
      return Key::kLeft;
    case SDLK_RIGHT:
      return Key::kRight;
    case SDLK_UP:
      return Key::kUp;
    case SDLK_DOWN:
      return Key::kDown;
    case SDLK_HOME:
      return Key::kHome;
    case SDLK_END:
      return Key::kEnd;
    case SDLK_TAB:
      return Key::kTab;
    default:
      return std::nullopt;
  }
}

// The desktop's clipboard, for copy and paste between this program and others.
class SdlClipboard : public Clipboard {
 public:
  std::string text() const override {
    char* text = SDL_GetClipboardText();
    std::string out = text ? text : "";
    SDL_free(text);
    return out;
  }
  void setText(std::string_view utf8) override { SDL_SetClipboardText(std::string(utf8).c_str()); }
};

}  // namespace

std::unique_ptr<SdlWindow> SdlWindow::open(Window& window, double scale, std::string* error,
                                           const std::string& title) {
  if (!(scale > 0)) scale = displayScale();
  // Video only: joysticks and sensors would make SDL poll instead of sleeping.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (error) *error = std::string("SDL video: ") + SDL_GetError();
    return nullptr;
  }
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // Cairo has drawn the frame on the CPU already: the window surface is the X server's shared
  // memory, not a texture of a GL renderer, which would load a GL driver (on a machine without
  // a GPU, Mesa's llvmpipe with LLVM and a thread per core) only to copy the picture. A setting
  // in the environment still wins, as SDL's hints do.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  int w = static_cast<int>(std::lround(Window::kScreenWidth * scale));
  int h = static_cast<int>(std::lround(Window::kScreenHeight * scale));
  SDL_Window* sdl = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                     w, h, SDL_WINDOW_SHOWN);
  if (!sdl) {
    if (error) *error = std::string("SDL window: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  return std::unique_ptr<SdlWindow>(new SdlWindow(window, sdl, scale));
}

SdlWindow::SdlWindow(Window& window, SDL_Window* sdl, double scale)
    : window_(window),
      sdl_(sdl),
      scale_(scale),
      renderer_(
          std::make_unique<Renderer>(Size{Window::kScreenWidth, Window::kScreenHeight}, scale)) {
  SDL_StopTextInput();  // until a field takes the focus
  Clipboard::setGeneral(std::make_shared<SdlClipboard>());
  waiter_ = std::make_shared<SdlEventWaiter>([this] { present(); },
                                             [this] {
                                               if (pumpPosted_) return;
                                               pumpPosted_ = true;
                                               mainLoop().post([this] {
                                                 pumpPosted_ = false;
                                                 pumpEvents();
                                               });
                                             });
  mainLoop().setWaiter(waiter_);
}

SdlWindow::~SdlWindow() {
  mainLoop().setWaiter(nullptr);
  Clipboard::setGeneral(nullptr);
  SDL_DestroyWindow(sdl_);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

uint64_t SdlWindow::sleeps() const { return waiter_->sleepCount(); }

void SdlWindow::run() {
  // Events that SDL queued while the window was being made are handled before the loop first
  // sleeps.
  pumpEvents();
  mainLoop().run();
}

void SdlWindow::pumpEvents() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) handle(event);
}

void SdlWindow::handle(const SDL_Event& event) {
  if (event.type == SdlEventWaiter::wakeEventType()) return;
  Application& app = Application::shared();
  switch (event.type) {
    case SDL_MOUSEBUTTONDOWN:
      if (event.button.button != SDL_BUTTON_LEFT) break;
      fingerDown_ = true;
      window_.setPointerLocation(toPoints(event.button.x, event.button.y));
      window_.sendTouch(Touch::Phase::kBegan, toPoints(event.button.x, event.button.y));
      break;
    case SDL_MOUSEMOTION:
      window_.setPointerLocation(toPoints(event.motion.x, event.motion.y));
      if (fingerDown_) {
        window_.sendTouch(Touch::Phase::kMoved, toPoints(event.motion.x, event.motion.y));
      }
      break;
    case SDL_MOUSEBUTTONUP:
      if (event.button.button != SDL_BUTTON_LEFT || !fingerDown_) break;
      fingerDown_ = false;
      window_.sendTouch(Touch::Phase::kEnded, toPoints(event.button.x, event.button.y));
      break;
    case SDL_MOUSEWHEEL: {
      double sign = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
      // Wheel up shows what is above: the content moves down, the offset shrinks. Right is
      // positive x, as the offset's.
      window_.wheel(
          toPoints(event.wheel.mouseX, event.wheel.mouseY),
          {sign * event.wheel.preciseX * kWheelStep, -sign * event.wheel.preciseY * kWheelStep});
      break;
    }
    case SDL_TEXTINPUT:
      window_.insertText(event.text.text);
      break;
    case SDL_KEYDOWN:
      if (event.key.keysym.sym == SDLK_m && (event.key.keysym.mod & KMOD_CTRL)) {
        // Ctrl+M: the low-memory warning, for trying the screens' answer to it.
        app.memoryWarning();
      } else if (auto key = toKey(event.key.keysym.sym, event.key.keysym.mod)) {
        window_.pressKey(*key);
      }
      break;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_SHOWN:
          if (!shown_) {
            shown_ = true;
            app.windowShown();
          }
          minimized_ = false;
          present(true);
          break;
        // A desktop program keeps working while its window is minimised or hidden: uploads and
        // peer transfers go on, so these change no application state; only drawing stops.
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_HIDDEN:
          minimized_ = true;
          break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_EXPOSED:
          minimized_ = false;
          present(true);
          break;
        case SDL_WINDOWEVENT_CLOSE:
          app.windowClosed();
          mainLoop().stop();
          break;
        default:
          break;
      }
      break;
    case SDL_QUIT:
      if (app.state() != Application::State::kTerminated) app.windowClosed();
      mainLoop().stop();
      break;
    default:
      break;
  }
  syncTextInput();
}

void SdlWindow::syncTextInput() {
  TextField* field = window_.focusedTextField();
  if (field == inputField_.lock().get()) return;
  if (field) {
    inputField_ = field->weak_from_this();
  } else {
    inputField_.reset();
  }
  if (field) {
    // The input method's candidate window opens next to the field, also after Tab moved on.
    Rect r = field->convertRect(field->bounds(), nullptr);
    SDL_Rect area{static_cast<int>(r.x * scale_), static_cast<int>(r.y * scale_),
                  static_cast<int>(r.width * scale_), static_cast<int>(r.height * scale_)};
    SDL_SetTextInputRect(&area);
    SDL_StartTextInput();
  } else {
    SDL_StopTextInput();
  }
}

void SdlWindow::present(bool force) {
  // Runs before the check so that changes made by layout are drawn in this same frame.
  window_.layoutPass();
  if (!force && !window_.needsDisplay()) return;
  // Holds for forced frames too. Leaving before markDrawn() keeps the change pending until the
  // window is back.
  if (minimized_) return;
  renderer_->render(window_);
  window_.markDrawn();
  // Fetched for every frame, as SDL invalidates the surface when the window is resized.
  SDL_Surface* target = SDL_GetWindowSurface(sdl_);
  if (!target) {
    rt::logf("ui: no window surface (%s)", SDL_GetError());
    return;
  }
  // Cairo's ARGB32 is SDL's ARGB8888 on this byte order: the buffer is blitted as it is.
  SDL_Surface* frame = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<uint8_t*>(renderer_->pixels()), renderer_->pixelWidth(), renderer_->pixelHeight(),
      32, renderer_->stride(), SDL_PIXELFORMAT_ARGB8888);
  if (frame) {
    // A surface with alpha blends by default, which would mix the new frame with the old one.
    SDL_SetSurfaceBlendMode(frame, SDL_BLENDMODE_NONE);
    SDL_BlitSurface(frame, nullptr, target, nullptr);
    // Frees only the wrapper; the pixels belong to the renderer.
    SDL_FreeSurface(frame);
    SDL_UpdateWindowSurface(sdl_);
  }
  ++frames_;
}

bool SdlWindow::screenshot(const std::filesystem::path& path) const {
  SDL_Surface* shown = SDL_GetWindowSurface(sdl_);
  if (!shown) return false;
  // A copy in a known 32-bit layout, whatever the screen uses. Cairo's RGB24 has the same layout
  // and ignores the top byte, so alpha does not reach the picture.
  SDL_Surface* copy = SDL_ConvertSurfaceFormat(shown, SDL_PIXELFORMAT_ARGB8888, 0);
  if (!copy) return false;
  cairo_surface_t* png = cairo_image_surface_create(CAIRO_FORMAT_RGB24, copy->w, copy->h);
  cairo_surface_flush(png);
  SDL_LockSurface(copy);
  // Row by row, since SDL's pitch and cairo's stride may differ.
  for (int y = 0; y < copy->h; ++y) {
    std::memcpy(cairo_image_surface_get_data(png) + y * cairo_image_surface_get_stride(png),
                static_cast<uint8_t*>(copy->pixels) + y * copy->pitch, copy->w * 4);
  }
  SDL_UnlockSurface(copy);
  cairo_surface_mark_dirty(png);
  bool ok = cairo_surface_write_to_png(png, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(png);
  SDL_FreeSurface(copy);
  return ok;
}

}  // namespace tw::ui
