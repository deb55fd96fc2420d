// Which quote or trade site to connect to, moving to the next quote site, and the fastest-site searches.

#include "client/protocol/EGetData.h"

#include "client/protocol/AddressChoice.h"
#include "client/protocol/EComm.h"

#include <QPointer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// ---- site choice

std::optional<TradeSite> EGetData::loginSite(TradeSiteInfo& sites, bool force)
{
    // An empty result means either that there is no site at all, or that there are several,
    // bfindbest is set and the caller did not force a choice.
    const qsizetype count = sites.tradesites.size();
    if (count == 0)
        return std::nullopt;
    // A single site is returned whatever bfindbest and force say, since there is nothing to
    // choose.
    if (count == 1) {
        sites.nlastindex = 0;
        return sites.tradesites.first();
    }
    if (sites.bfindbest && !force)
        return std::nullopt;
    // An index that no longer fits, such as 4 in a list of three, falls through to the first site,
    // and that choice is stored.
    if (sites.nlastindex >= 0 && sites.nlastindex < count)
        return sites.tradesites.at(sites.nlastindex);
    sites.nlastindex = 0;
    return sites.tradesites.first();
}

std::optional<TradeSite> EGetData::GetJyLoginSite(bool force)
{
    return clientinfos ? loginSite(clientinfos->localjysites, force) : std::nullopt;
}

std::optional<TradeSite> EGetData::GetXYJyLoginSite(bool force)
{
    return clientinfos ? loginSite(clientinfos->localxyjysites, force) : std::nullopt;
}

// A non-zero nyybsHT selects the credit-trade list, the same test startSearch makes for the trade
// search.
std::optional<TradeSite> EGetData::GetLoginSite(bool force)
{
    return nyybsHT != 0 ? GetXYJyLoginSite(force) : GetJyLoginSite(force);
}

std::optional<TradeSite> EGetData::GetHqLoginSite(bool force)
{
    return clientinfos ? loginSite(clientinfos->localhqsites, force) : std::nullopt;
}

// Only looks ahead: nlastindex stays, and dealChangeNextHqSite is what moves it. With three sites
// and index 2 the result is the first site again.
std::optional<TradeSite> EGetData::getNextHqLoginSite()
{
    if (!clientinfos)
        return std::nullopt;
    const TradeSiteInfo& sites = clientinfos->localhqsites;
    const qsizetype count = sites.tradesites.size();
    if (count < 2)
        return std::nullopt;
    const qsizetype next = sites.nlastindex + 1;
    return sites.tradesites.at(next >= 0 && next < count ? next : 0);
}

// With fewer than two sites nothing happens. Otherwise the new index is stored and saved before
// changeHQHost, and sendnextreq comes last, after the change of host.
void EGetData::dealChangeNextHqSite()
{
    if (!clientinfos || clientinfos->localhqsites.tradesites.size() < 2)
        return;
    TradeSiteInfo& sites = clientinfos->localhqsites;
    const qint32 next = sites.nlastindex + 1;
    sites.nlastindex = next < sites.tradesites.size() ? next : 0;
    clientinfos->caches->SaveLocalHqSite(&sites);
    changeHQHost();
    if (g_pEComm)
        g_pEComm->sendnextreq();
}

// ---- fastest-site searches

namespace {

double secondsNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The stime of a quote site whose probe request could not be sent: above any start value, so it never wins.
constexpr double kUnsent = 9999999999.0;

// A blocking connect with a time-out; the socket, or -1.
int connectWithTimeout(const ConnectTarget& target, int timeoutMs)
{
    // A length of 0 means that there is no usable socket address; this is tested before a socket
    // is opened, so nothing has to be closed.
    sockaddr_storage address{};
    const socklen_t length = target.address.toSockaddr(target.port, &address);
    if (length == 0)
        return -1;
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Non-blocking only while connecting, so that poll can limit the wait; a blocking connect
    // would last as long as the system allows.
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length);
    // A connect that succeeds at once skips the wait, and an error other than EINPROGRESS goes
    // straight to the close.
    if (result != 0 && errno == EINPROGRESS) {
        pollfd pfd{fd, POLLOUT, 0};
        // A time-out or a failed poll leaves result non-zero, so the socket is closed below.
        if (::poll(&pfd, 1, timeoutMs) == 1) {
            // A socket also becomes writable when its connect has failed; SO_ERROR tells the two
            // apart.
            int error = 0;
            socklen_t size = sizeof error;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            result = error == 0 ? 0 : -1;
        }
    }
    if (result != 0) {
        ::close(fd);
        return -1;
    }
    // Back to the earlier flags, so the caller gets a blocking socket.
    fcntl(fd, F_SETFL, flags);
    return fd;
}

// An error or hang-up reported without the wanted event counts as not ready.
bool waitFor(int fd, short events, int timeoutMs)
{
    pollfd pfd{fd, events, 0};
    return ::poll(&pfd, 1, timeoutMs) == 1 && (pfd.revents & events);
}

} // namespace

// One search: a snapshot of the sites to probe and what the probe threads measure. Shared by the threads; the
// model itself is only touched on the main thread.
struct EGetData::SiteSearch {
    // The probe's thread writes the atomics while the collector and the main thread may read them
    // without the lock. Address and port are set before the threads start and stay unchanged. A
    // time of -1 means not measured.
    struct Probe {
        QString ip;
        qint32 port = 0;
        std::atomic<bool> started{false};
        std::atomic<double> ntime{-1.0};
        std::atomic<double> stime{-1.0};
    };

    bool quote = true;
    bool creditList = false; // the trade search measured the credit-trade list
    // One probe per site in the order of the list, so an index here is also an index there. Held
    // by pointer because the atomics make a Probe impossible to move.
    std::vector<std::unique_ptr<Probe>> probes;
    SearchTiming timing;
    // Guards threadCount; the measured times are atomics and do not need it.
    std::mutex mutex;
    std::condition_variable wakeUp;
    qint32 threadCount = 0; // -N when started; every probe adds 1 when it ends
    // The last reference may go on a worker thread, so its deleter uses deleteLater and the object
    // is destroyed on the thread it lives on.
    std::shared_ptr<QObject> mainThreadContext;
};

namespace {

// Runs on a detached thread, whose own copy of the pointer keeps the search alive. It uses no
// EGetData object, and a failed step still leads to the count at the end, which the collector
// waits for.
void runProbe(const std::shared_ptr<EGetData::SiteSearch>& search, std::size_t position)
{
    auto& probe = *search->probes[position];
    // Set before the lookup, so a site that cannot be reached still counts as probed.
    probe.started = true;
    const HostLookup lookup = lookUpHost(probe.ip);
    const QList<ConnectTarget> targets =
        probe.port > 0 && probe.port <= 0xFFFF ? chooseConnectTargets(probe.ip, quint16(probe.port), lookup)
                                               : QList<ConnectTarget>{};
    int fd = -1;
    // The first target that connects ends the loop. The clock restarts for each one, so ntime
    // holds neither the host lookup nor earlier failed attempts.
    for (const ConnectTarget& target : targets) {
        const double t1 = secondsNow();
        fd = connectWithTimeout(target, search->timing.connectTimeoutMs);
        if (fd >= 0) {
            probe.ntime = secondsNow() - t1;
            break;
        }
    }
    // A trade site is judged by its connect time alone; a quote site also has to answer a request.
    if (fd >= 0 && search->quote) {
        const QByteArray body = EGetData::getHostBaseDataReq();
        const double t2 = secondsNow();
        const QByteArray packet = EComm::requestHeader(0, 1, 1, quint16(body.size())) + body;
        bool sent = false;
        if (waitFor(fd, POLLOUT, search->timing.ioTimeoutMs)) {
            qsizetype done = 0;
            // send may take only part of the packet, so it goes on from what was taken.
            // MSG_NOSIGNAL turns a connection closed by the other side into an error instead of a
            // signal that would end the process.
            while (done < packet.size()) {
                const ssize_t n = ::send(fd, packet.constData() + done, size_t(packet.size() - done), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                done += n;
            }
            sent = done == packet.size();
        }
        if (sent && waitFor(fd, POLLIN, search->timing.ioTimeoutMs)) {
            QByteArray reply(10240, '\0');
            qsizetype received = 0;
            while (received < reply.size()) {
                const ssize_t n = ::recv(fd, reply.data() + received, size_t(reply.size() - received), 0);
                if (n <= 0)
                    break;
                received += n;
                // The body length stands at 12 and 13, low byte first, behind a 16-byte header:
                // with 75 there, the reply is complete at 91 bytes.
                if (received >= 14) {
                    const auto length = qint16(quint8(reply[12]) | quint8(reply[13]) << 8);
                    if (received == 16 + length)
                        break;
                }
                // The socket blocks, so each further recv waits for data here first, with its own
                // time-out.
                if (!waitFor(fd, POLLIN, search->timing.ioTimeoutMs))
                    break;
            }
        }
        // Counted from before the send to the end of reading, whether that came by a full reply, a
        // closed connection or a time-out.
        probe.stime = sent ? secondsNow() - t2 : kUnsent;
    }
    if (fd >= 0)
        ::close(fd);
    {
        // Changed under the mutex the collector waits with, so the change cannot slip in between
        // its test and its sleep and be missed.
        std::lock_guard lock(search->mutex);
        ++search->threadCount;
    }
    search->wakeUp.notify_all();
}

} // namespace

// The result is true as well when a search was already running and no new one was started.
bool EGetData::FindFastedHqSite()
{
    startSearch(true);
    return true;
}

bool EGetData::FindFastedJySite()
{
    startSearch(false);
    return true;
}

// Takes the snapshot on the calling thread, then starts the collector and one thread per site. The
// collector posts the outcome to finishSearch, so the caller does not wait.
void EGetData::startSearch(bool quote)
{
    // Test and set in one step. Quote and trade searches have separate flags, so one of each can
    // run at the same time; finishSearch clears the flag.
    std::atomic<bool>& running = quote ? bfindbesthq : bfindbestjy;
    if (running.exchange(true))
        return;
    auto search = std::make_shared<SiteSearch>();
    search->quote = quote;
    // Kept with the search, so that finishSearch writes to the list that was measured even if
    // nyybsHT has changed by then.
    search->creditList = !quote && nyybsHT != 0;
    search->timing = searchTiming;
    // The context lives on the main thread; the collector posts its result through it.
    search->mainThreadContext = std::shared_ptr<QObject>(new QObject, [](QObject* o) { o->deleteLater(); });
    // Without clientinfos there are no probes: the count is 0, the collector goes on at once, and
    // finishSearch still clears the flag and tells the delegate.
    if (clientinfos) {
        TradeSiteInfo& list = quote ? clientinfos->localhqsites
                                    : (search->creditList ? clientinfos->localxyjysites : clientinfos->localjysites);
        for (TradeSite& site : list.tradesites) {
            site.bfindbest = false;
            site.ntime = -1.0;
            auto probe = std::make_unique<SiteSearch::Probe>();
            probe->ip = site.ip;
            probe->port = site.nport;
            probe->stime = site.stime; // a probe that has not finished is judged by its earlier time
            search->probes.push_back(std::move(probe));
        }
    }
    // Must be set before a probe can end. Five sites start at -5, and the collector goes on at -1,
    // when four have ended.
    search->threadCount = -qint32(search->probes.size());

    // The model may be gone before the search ends. The pointer is tested in the posted call, on
    // the main thread, and not in the collector.
    QPointer<EGetData> hub(this);
    std::thread([search, hub] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(search->timing.collectorWaitMs);
        {
            // Done when at most one probe is still out, or once the wait has run its course.
            std::unique_lock lock(search->mutex);
            search->wakeUp.wait_until(lock, deadline, [&search] { return search->threadCount >= -1; });
        }
        // Stays -1 when no site qualifies.
        qint32 best = -1;
        double bestTime = 10000.0;
        for (std::size_t i = 0; i < search->probes.size(); ++i) {
            const SiteSearch::Probe& p = *search->probes[i];
            const double ntime = p.ntime;
            const double time = search->quote ? double(p.stime) : ntime;
            // A quote site also needs a connection made in this search, as its stime may be an
            // earlier one. kUnsent is above the starting 10000 and drops out, and of two equal
            // times the earlier site wins.
            if (p.started && ntime >= 0 && time >= 0 && time < bestTime) {
                best = qint32(i);
                bestTime = time;
            }
        }
        // Queued to the context's thread. The captured search keeps the probes alive until
        // finishSearch has read them.
        QMetaObject::invokeMethod(
            search->mainThreadContext.get(),
            [search, hub, best] {
                if (hub)
                    hub->finishSearch(*search, best);
            },
            Qt::QueuedConnection);
    }).detach();
    for (std::size_t i = 0; i < search->probes.size(); ++i)
        std::thread(runProbe, search, i).detach();
}

// Runs on the main thread, where the site lists may be changed. A probe still under way is taken
// with the values it has now.
void EGetData::finishSearch(const SiteSearch& search, qint32 best)
{
    if (clientinfos) {
        TradeSiteInfo& list = search.quote ? clientinfos->localhqsites
                                           : (search.creditList ? clientinfos->localxyjysites
                                                                : clientinfos->localjysites);
        // The list may have been rebuilt meanwhile; the results only apply to the sites that were measured.
        if (list.tradesites.size() == qsizetype(search.probes.size())) {
            for (qsizetype i = 0; i < list.tradesites.size(); ++i) {
                TradeSite& site = list.tradesites[i];
                const SiteSearch::Probe& probe = *search.probes[size_t(i)];
                // A list of the same length can still hold other sites, so each one is compared
                // before it takes a result.
                if (site.ip != probe.ip || site.nport != probe.port)
                    continue;
                site.bfindbest = probe.started;
                site.ntime = probe.ntime;
                if (search.quote)
                    site.stime = probe.stime;
            }
            // Without a winner the site chosen before stays.
            if (best >= 0)
                list.nlastindex = best;
        }
        if (search.quote)
            clientinfos->caches->SaveLocalHqSite(&list);
        else if (search.creditList)
            clientinfos->caches->SaveLocalXYJySite(&list);
        else
            clientinfos->caches->SaveLocalJySite(&list);
    }
    (search.quote ? bfindbesthq : bfindbestjy) = false;
    // Told after the flag is cleared, so the delegate can start another search from within the
    // call.
    if (myjyasyncdelegate) {
        if (search.quote)
            myjyasyncdelegate->DoAfterFindHqBest();
        else
            myjyasyncdelegate->DoAfterFindBest();
    }
}
