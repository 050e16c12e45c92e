/*
 * Loads the FakePreview library by path, resolves its two exports and registers a static
 * trampoline with this object as the context, so each ShowForm call in the library runs onShow on
 * this instance. Registering also zeroes the library's call count, so calls() counts only ShowForm
 * calls made while this instance is set. The destructor clears the callback before unloading the
 * library.
 */
#pragma once

// The test's side of the FakePreview library: while an instance lives the
// library stays loaded and its ShowForm runs onShow, inside the print.

#include <QLibrary>
#include <QString>
#include <QtGlobal>
#include <functional>

class FakePreviewClient
{
public:
    static QString path() { return QStringLiteral(KELU_BIN_DIR "/FakePreview"); }
    static QString pathWithoutShowForm() { return QStringLiteral(KELU_BIN_DIR "/FakeNoShowForm"); }

    FakePreviewClient() : m_library(path())
    {
        if (!m_library.load())
            qFatal("FakePreview: %s", qPrintable(m_library.errorString()));
        m_setCallback = reinterpret_cast<SetCallback>(m_library.resolve("FakePreview_setCallback"));
        m_calls = reinterpret_cast<Calls>(m_library.resolve("FakePreview_calls"));
        if (!m_setCallback || !m_calls)
            qFatal("FakePreview: exports missing");
        m_setCallback(&FakePreviewClient::trampoline, this);
    }
    ~FakePreviewClient()
    {
        m_setCallback(nullptr, nullptr);
        m_library.unload();
    }
    FakePreviewClient(const FakePreviewClient &) = delete;
    FakePreviewClient &operator=(const FakePreviewClient &) = delete;

    int calls() const { return m_calls(); }
    std::function<void()> onShow;

private:
    using Callback = void (*)(void *);
    using SetCallback = void (*)(Callback, void *);
    using Calls = int (*)();

    // The library calls this with the context passed at registration. An empty onShow makes the
    // call do nothing, but the library has already counted it in calls().
    static void trampoline(void *context)
    {
        auto *self = static_cast<FakePreviewClient *>(context);
        if (self->onShow)
            self->onShow();
    }

    QLibrary m_library;
    SetCallback m_setCallback = nullptr;
    Calls m_calls = nullptr;
};
