#pragma once

// The report previewer library RptPreview (libRptPreview.so, RptPreview.dll),
// loaded by the program for one print and unloaded right after.
//
// Its inputs lie in the library's own directory (the program directory):
// rpttemp.ini, section "rpttemp", names the template ("path") and the two
// data files ("tempfile": the print rows, "tempfile2": the title record),
// all written by the program just before the call; the chart bitmap is
// Paths::chartBitmapPath().
//
// Only these two functions are exported.

#if defined(_WIN32)
#  if defined(RPTPREVIEW_BUILD)
#    define RPTPREVIEW_EXPORT __declspec(dllexport)
#  else
#    define RPTPREVIEW_EXPORT __declspec(dllimport)
#  endif
#else
#  define RPTPREVIEW_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Shows the report in a modal print preview (print, PDF export) and returns
// when the preview is closed. Runs in the caller's QApplication; without
// one it writes an error to stderr and returns. Bad or missing input files
// are reported in a message box, then it returns.
RPTPREVIEW_EXPORT void ShowForm();

// Writes the report that ShowForm would show to `pdfPath` (all arguments
// UTF-8) with the hand-off files in `programDir` and the chart bitmap at
// `chartPath` (null or empty: the usual place). Returns 0 on success, 1 for
// a bad argument, 2 when the report cannot be made or written (the reason
// goes to stderr); then no file is left under `pdfPath`, not even an older
// one. Without a running application it runs one of its own, on the
// offscreen platform, for the duration of the call.
RPTPREVIEW_EXPORT int RptPreview_RenderPdf(const char *programDir, const char *chartPath, const char *pdfPath);

using ShowFormFunction = void (*)();
using RenderPdfFunction = int (*)(const char *, const char *, const char *);
}
