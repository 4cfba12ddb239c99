/*
 * Holds the lab module's last error and last result in two strings that outlive the calls, so that
 * plain pointers can be returned to the page. A failing call stores its reason and returns null,
 * and the page then fetches the reason with lab_error.
 */
#include "lab_plant.h"

#include <emscripten.h>

#include "board/motor_params.h"
#include "plant_figures.h"
#include "twin/plant.h"

// UTF8ToString copies both texts during the call, so the caller's strings may go away afterwards.
EM_JS(void, lab_progress_js, (const char* kind, const char* json),
      { Module.labProgress(UTF8ToString(kind), UTF8ToString(json)); });

namespace web::lab {

namespace {
// Success does not clear this, so it is meaningful only right after a call that returned null.
std::string g_error;
std::string g_result;
}  // namespace

// A refused file returns before set_params, leaving the motor's previous figures in force.
std::string use_plant(const char* toml_text) {
  if (toml_text == nullptr || toml_text[0] == '\0') {
    twin::plant::set_params(board::MotorParams{});
    return {};
  }
  const board::MotorParamsResult r = board::parse_motor_params(toml_text);
  if (!r.params) return (r.key.empty() ? "" : r.key + ": ") + r.error;
  twin::plant::set_params(*r.params);
  return {};
}

const char* fail(const std::string& why) {
  g_error = why;
  return nullptr;
}

const char* keep(std::string text) {
  g_result = std::move(text);
  return g_result.c_str();
}

void progress(const char* kind, const std::string& json) { lab_progress_js(kind, json.c_str()); }

}  // namespace web::lab

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* lab_error() { return web::lab::g_error.c_str(); }

EMSCRIPTEN_KEEPALIVE int lab_plant_figure_count() { return static_cast<int>(web::kPlantFigureCount); }

// A plant file's figures in the order of plant_figures.h, for a program's
// model; null if the file is refused (lab_error says why, naming the key).
EMSCRIPTEN_KEEPALIVE const double* lab_read_plant(const char* toml_text) {
  // One buffer serves every call: the page must copy the figures before reading another plant. The
  // twin's own motor is not touched.
  static double figures[web::kPlantFigureCount];
  const board::MotorParamsResult r = board::parse_motor_params(toml_text ? toml_text : "");
  if (!r.params) {
    web::lab::fail((r.key.empty() ? "" : r.key + ": ") + r.error);
    return nullptr;
  }
  web::figures_of(*r.params, figures);
  return figures;
}

}  // extern "C"
