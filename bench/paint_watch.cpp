// Loaded into a program under measurement (LD_PRELOAD), never linked into one: it watches the
// program's conversation box from inside without any of the program's code, so a build of any
// commit is measured alike. It counts the box's paints and, after each, writes into a shared page
// (the file UDPCHAT_BENCH_PAGE names, laid out as PaintPage below) the time the paint ended and
// the box's lines as the document holds them. Bytes written to the FIFO that
// UDPCHAT_BENCH_CONTROL names hide ('h'), show ('s'), minimise ('m') or restore ('n') the box's
// window, as a user would.

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTextBlock>
#include <QTextDocument>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// What bench/stream_cost.py reads; seq is odd while a paint's figures are being written.
struct PaintPage {
    std::atomic<std::uint64_t> seq;
    std::atomic<std::uint64_t> paints;
    std::atomic<std::int64_t> lastPaintEndNs; // CLOCK_MONOTONIC
    std::atomic<std::int64_t> lines;          // blocks of the document, the empty last one too
    char lastLine[256];                       // the last block that holds text, cut to fit
};

std::int64_t monotonicNs()
{
    timespec ts{};
    (void)clock_gettime(CLOCK_MONOTONIC, &ts); // cannot fail for this clock
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

QPlainTextEdit* boxOf(QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    auto* edit = widget ? qobject_cast<QPlainTextEdit*>(widget->parentWidget()) : nullptr;
    return edit && edit->viewport() == widget ? edit : nullptr;
}

QPlainTextEdit* findBox()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* box = top->findChild<QPlainTextEdit*>())
            return box;
    }
    return nullptr;
}

class Watch final : public QObject {
public:
    explicit Watch(PaintPage* page)
        : QObject(qApp)
        , FPage(page)
    {
        qApp->installEventFilter(this);
        if (const char* control = std::getenv("UDPCHAT_BENCH_CONTROL")) {
            const int fd = ::open(control, O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
                connect(notifier, &QSocketNotifier::activated, this, [fd] { command(fd); });
            }
        }
    }

protected:
    // The paint is delivered from here, so that its end is known.
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || FInside)
            return false;
        QPlainTextEdit* box = boxOf(object);
        if (!box)
            return false;
        FInside = true;
        QCoreApplication::sendEvent(object, event);
        FInside = false;
        record(*box);
        return true;
    }

private:
    void record(QPlainTextEdit& box)
    {
        const QTextDocument& document = *box.document();
        QTextBlock last = document.lastBlock();
        while (last.isValid() && last.length() <= 1 && last.previous().isValid())
            last = last.previous();
        const QByteArray text = last.text().toUtf8().left(sizeof FPage->lastLine - 1);
        FPage->seq.fetch_add(1);
        FPage->paints.fetch_add(1);
        FPage->lastPaintEndNs = monotonicNs();
        FPage->lines = document.blockCount();
        std::memset(FPage->lastLine, 0, sizeof FPage->lastLine);
        std::memcpy(FPage->lastLine, text.constData(), static_cast<std::size_t>(text.size()));
        FPage->seq.fetch_add(1);
    }

    static void command(int fd)
    {
        char commands[16];
        const ssize_t n = ::read(fd, commands, sizeof commands);
        QPlainTextEdit* box = findBox();
        for (ssize_t i = 0; box && i < n; ++i) {
            QWidget* window = box->window();
            switch (commands[i]) {
            case 'h': window->hide(); break;
            case 's': window->show(); break;
            case 'm': window->showMinimized(); break;
            case 'n': window->showNormal(); break;
            default: break;
            }
        }
    }

    PaintPage* FPage;
    bool FInside = false;
};

void install()
{
    const char* path = std::getenv("UDPCHAT_BENCH_PAGE");
    if (!path)
        return;
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    void* mapped = ::mmap(nullptr, sizeof(PaintPage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    (void)::close(fd); // the mapping stays
    if (mapped == MAP_FAILED)
        return;
    auto* page = static_cast<PaintPage*>(mapped);
    // Once the loop runs: the application object is whole by then.
    QMetaObject::invokeMethod(qApp, [page] { new Watch(page); }, Qt::QueuedConnection);
}

// Runs as the program makes its application object.
const bool gRegistered = [] {
    qAddPreRoutine(install);
    return true;
}();

} // namespace
