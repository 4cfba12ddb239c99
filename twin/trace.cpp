/*
 * Formats main-loop passes as CSV: the header goes first, then one line per pass, and both calls
 * must get the same closed_loop value or the rows stop matching the header's columns.
 */
#include "trace.h"

#include <cinttypes>

namespace twin_tool {

void write_trace_header(std::FILE* f, bool closed_loop) {
  std::fputs("time_ms,reference_rpm,output_rpm,motor_rpm,encoder_position,fin_duty,rin_duty", f);
  std::fputs(closed_loop ? ",error_rpm,controller_output,kprop\n" : "\n", f);
}

void write_trace_row(std::FILE* f, const PassRow& r, bool closed_loop) {
  std::fprintf(f, "%.3f,%" PRId32 ",%.5g,%.6g,%" PRId32 ",%.5f,%.5f", r.time_ms, r.reference_rpm,
               static_cast<double>(r.output_rpm), static_cast<double>(r.motor_rpm), r.encoder_position, r.fin_duty,
               r.rin_duty);
  // These columns continue the line begun above, so the newline waits until after them.
  if (closed_loop) {
    std::fprintf(f, ",%.5g,%.5g,%.7g", static_cast<double>(r.error_rpm), static_cast<double>(r.controller_output),
                 static_cast<double>(r.kprop));
  }
  std::fputc('\n', f);
}

}  // namespace twin_tool
