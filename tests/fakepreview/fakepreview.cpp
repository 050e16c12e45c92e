// Stand-in for the report previewer library in the print tests. Built twice:
// with ShowForm, which calls back into the test that set a callback (so the
// test can look at the server and the hand-off files while the "preview"
// runs), and without it, for the missing-export case.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

using FakePreviewCallback = void (*)(void *context);

namespace {
FakePreviewCallback g_callback = nullptr;
void *g_context = nullptr;
int g_calls = 0;
} // namespace

FAKE_EXPORT void FakePreview_setCallback(FakePreviewCallback callback, void *context)
{
    g_callback = callback;
    g_context = context;
    g_calls = 0;
}

FAKE_EXPORT int FakePreview_calls() { return g_calls; }

#ifdef FAKE_PREVIEW_SHOWFORM
// An error thrown by the callback travels on to the caller of ShowForm.
FAKE_EXPORT void ShowForm()
{
    ++g_calls;
    if (g_callback)
        g_callback(g_context);
}
#endif
