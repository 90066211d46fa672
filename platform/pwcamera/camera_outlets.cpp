/*
 * Publishes each listed camera as a PipeWire video source node that is fed by a CameraFeed of its
 * own. Publish reconciles the node map with a camera list: withdrawn cameras are destroyed under
 * the loop lock, new ones are probed for formats off the loop, then their streams are created and
 * connected under the lock again. When a consumer starts streaming, OnStateChanged subscribes a
 * sink. On the reader thread, that sink copies each frame into the node's pending buffer and
 * signals an event. On the loop thread, process then copies the newest pending frame into a
 * dequeued buffer. A consumer's format choice reaches the camera through OnParamChanged and
 * CameraFeed::SetFormat.
 */
#include "pwcamera/camera_outlets.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>

#include "kscamera/camera_app.h"
#include "win32/debug.h"
#include "win32/text.h"

namespace pwcamera {

namespace {

void Debug(const std::wstring& text) { OutputDebugStringW((L"[Zorcam][PipeWire] " + text + L"\r\n").c_str()); }
// The same output for UTF-8 text coming from PipeWire and node names.
void Debug(const std::string& text) { Debug(win32::FromUtf8(text)); }

// 100 ns frame interval as frames per second (a fraction).
spa_fraction RateOf(REFERENCE_TIME interval) {
  // Whole rates come out as n/1: 333333 gives 30 because 10000000/30 is within 1 of it. Otherwise
  // the exact reduced fraction is used: 300000 rounds to 33, misses by 3030, and gives gcd 100000,
  // hence 100/3.
  const long long fps = std::llround(1e7 / static_cast<double>(interval));
  if (fps > 0 && std::llabs(10000000LL / fps - interval) <= 1) return SPA_FRACTION(static_cast<uint32_t>(fps), 1);
  const long long g = std::gcd(10000000LL, static_cast<long long>(interval));
  return SPA_FRACTION(static_cast<uint32_t>(10000000LL / g), static_cast<uint32_t>(interval / g));
}

// 30/1 gives 333333; a zero numerator yields 0, meaning no interval.
REFERENCE_TIME IntervalOf(spa_fraction rate) {
  if (rate.num == 0) return 0;
  return static_cast<REFERENCE_TIME>(std::llround(1e7 * rate.denom / rate.num));
}

// Raw formats are always offered as YUY2; MJPG carries no video format property. A single interval
// gives a fixed rate. With several, the front interval is written twice: once as the choice's
// default, then again among the listed values. The returned pod lives in the builder's storage.
const spa_pod* BuildEnumFormat(spa_pod_builder* b, const OfferedFormat& f) {
  spa_pod_frame object;
  spa_pod_builder_push_object(b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_prop(b, SPA_FORMAT_mediaType, 0);
  spa_pod_builder_id(b, SPA_MEDIA_TYPE_video);
  spa_pod_builder_prop(b, SPA_FORMAT_mediaSubtype, 0);
  spa_pod_builder_id(b, f.mjpeg ? SPA_MEDIA_SUBTYPE_mjpg : SPA_MEDIA_SUBTYPE_raw);
  if (!f.mjpeg) {
    spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_builder_id(b, SPA_VIDEO_FORMAT_YUY2);
  }
  spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_size, 0);
  spa_pod_builder_rectangle(b, static_cast<uint32_t>(f.width), static_cast<uint32_t>(f.height));
  spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_framerate, 0);
  if (f.intervals.size() == 1) {
    const spa_fraction r = RateOf(f.intervals.front());
    spa_pod_builder_fraction(b, r.num, r.denom);
  } else {
    // An enumeration: the first value is the default (the best rate).
    spa_pod_frame choice;
    spa_pod_builder_push_choice(b, &choice, SPA_CHOICE_Enum, 0);
    const spa_fraction best = RateOf(f.intervals.front());
    spa_pod_builder_fraction(b, best.num, best.denom);
    for (REFERENCE_TIME interval : f.intervals) {
      const spa_fraction r = RateOf(interval);
      spa_pod_builder_fraction(b, r.num, r.denom);
    }
    spa_pod_builder_pop(b, &choice);
  }
  return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &object));
}

// The format a consumer chose, as the camera's format. False for a format we
// never offered.
bool ParseChosenFormat(const spa_pod* param, kscamera::VideoFormat* format) {
  uint32_t mediaType = 0;
  uint32_t mediaSubtype = 0;
  if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video) return false;
  if (mediaSubtype == SPA_MEDIA_SUBTYPE_raw) {
    spa_video_info_raw raw{};
    if (spa_format_video_raw_parse(param, &raw) < 0 || raw.format != SPA_VIDEO_FORMAT_YUY2) return false;
    *format = kscamera::VideoFormat{MEDIASUBTYPE_YUY2, static_cast<LONG>(raw.size.width),
                                    static_cast<LONG>(raw.size.height), IntervalOf(raw.framerate)};
    return true;
  }
  if (mediaSubtype == SPA_MEDIA_SUBTYPE_mjpg) {
    spa_video_info_mjpg mjpg{};
    if (spa_format_video_mjpg_parse(param, &mjpg) < 0) return false;
    *format = kscamera::VideoFormat{MEDIASUBTYPE_MJPG, static_cast<LONG>(mjpg.size.width),
                                    static_cast<LONG>(mjpg.size.height), IntervalOf(mjpg.framerate)};
    return true;
  }
  return false;
}

// The interval is ignored, so frames at another rate but the same size still pass the sink's
// filter.
bool SameSize(const kscamera::VideoFormat& a, const kscamera::VideoFormat& b) {
  return a.subtype == b.subtype && a.width == b.width && a.height == b.height;
}

}  // namespace

// One published camera: a PipeWire output stream paired with the shared feed for that camera
// instance.
struct Node {
  CameraOutlets::Impl* impl = nullptr;
  std::wstring instanceId;
  std::string nodeName;
  std::string description;
  std::vector<OfferedFormat> formats;
  std::shared_ptr<CameraFeed> feed;

  // Loop thread (or under the loop lock).
  pw_stream* stream = nullptr;
  // Registered on the stream with this node as data, so the node must outlive the stream.
  spa_hook listener{};
  // A loop event the reader thread signals after storing a frame; its callback runs on the loop
  // thread.
  spa_source* frameEvent = nullptr;
  // 0 means no sink is subscribed, since feed ids start at 1.
  int subscription = 0;
  // The last state seen, so that subscribing and unsubscribing happen only on a change.
  bool streaming = false;
  // The consumer's chosen format, used by process for the stride.
  std::optional<kscamera::VideoFormat> format;

  // The newest camera frame not yet sent. The reader thread fills it, the
  // loop thread sends it; a frame that arrives before the previous one was
  // sent replaces it (counted as dropped).
  std::mutex pendingLock;
  std::vector<BYTE> pending;         // guarded by pendingLock
  ULONG pendingSize = 0;             // guarded by pendingLock
  LONGLONG pendingTime = 0;          // guarded by pendingLock
  uint64_t pendingSequence = 0;      // guarded by pendingLock
  bool fresh = false;                // guarded by pendingLock
  std::optional<kscamera::VideoFormat> wantedFormat;  // guarded by pendingLock: frames of other sizes are skipped

  // Atomic so Status can read the counters without pendingLock.
  std::atomic<uint64_t> sent{0};
  std::atomic<uint64_t> dropped{0};
};

struct CameraOutlets::Impl {
  OutletOptions options;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook coreListener{};
  // Cleared by a broken core connection; read without the loop lock by Connected.
  std::atomic<bool> connected{false};
  std::map<std::wstring, std::unique_ptr<Node>> nodes;  // by instance id; under the loop lock

  pw_loop* Loop() const { return pw_thread_loop_get_loop(loop); }
  void Destroy(std::unique_ptr<Node> node);
  bool Create(Node* node);
};

namespace {

// Runs on the loop thread once per signal; signals that pile up before it runs may arrive as one
// call.
void OnFrameEvent(void* data, uint64_t) {
  auto* node = static_cast<Node*>(data);
  if (node->stream == nullptr) return;
  if (pw_stream_is_driving(node->stream)) pw_stream_trigger_process(node->stream);
  // Not driving: the graph's driver calls process on its own cycle.
}

// pendingLock is held through the copy, so the sink cannot overwrite pending while it is being
// sent.
void OnProcess(void* data) {
  auto* node = static_cast<Node*>(data);
  std::lock_guard<std::mutex> guard(node->pendingLock);
  if (!node->fresh) return;  // nothing new: nothing is sent (no repeats)
  node->fresh = false;
  pw_buffer* b = pw_stream_dequeue_buffer(node->stream);
  // fresh is already cleared, so a frame that finds no free buffer is lost and counted as dropped.
  if (b == nullptr) {
    ++node->dropped;
    return;
  }
  spa_buffer* buffer = b->buffer;
  spa_data& d = buffer->datas[0];
  // A buffer without mapped memory is returned empty rather than held back.
  if (d.data == nullptr) {
    d.chunk->size = 0;
    pw_stream_queue_buffer(node->stream, b);
    return;
  }
  // The copy is cut to the buffer's capacity if the frame is larger.
  const uint32_t size = std::min<uint32_t>(node->pendingSize, d.maxsize);
  std::memcpy(d.data, node->pending.data(), size);
  d.chunk->offset = 0;
  d.chunk->size = size;
  // YUY2 uses 2 bytes per pixel, so 640 wide gives 1280; MJPG has no row stride and gets 0.
  d.chunk->stride = node->format && node->format->subtype == MEDIASUBTYPE_YUY2 ? node->format->width * 2 : 0;
  d.chunk->flags = 0;
  if (auto* h = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
    h->flags = 0;
    h->offset = 0;
    // 333333 (one frame at 30 per second) becomes 33333300 ns.
    h->pts = node->pendingTime * 100;  // 100 ns units to ns
    h->dts_offset = 0;
    h->seq = node->pendingSequence;
  }
  pw_stream_queue_buffer(node->stream, b);
  ++node->sent;
}

// The sink keeps a raw node pointer. That holds because leaving the streaming state, and Destroy,
// unsubscribe it before the node goes away.
void OnStateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* error) {
  (void)old;
  auto* node = static_cast<Node*>(data);
  if (error != nullptr) Debug(node->nodeName + ": " + error);
  const bool streaming = state == PW_STREAM_STATE_STREAMING;
  if (streaming == node->streaming) return;
  node->streaming = streaming;
  if (streaming) {
    Debug(node->nodeName + ": a consumer streams");
    node->subscription = node->feed->Subscribe([node](const FeedFrame& frame) {
      {
        std::lock_guard<std::mutex> guard(node->pendingLock);
        // Frames from the old camera format are skipped until the feed restarts with the
        // consumer's size.
        if (node->wantedFormat && !SameSize(*node->wantedFormat, frame.format)) return;  // before a restart
        // Overwriting a frame that was never sent counts it as dropped.
        if (node->fresh) ++node->dropped;
        // pending only grows, so frames of a size seen before need no further allocation.
        if (node->pending.size() < frame.size) node->pending.resize(frame.size);
        std::memcpy(node->pending.data(), frame.data, frame.size);
        node->pendingSize = frame.size;
        node->pendingTime = frame.presentationTime;
        node->pendingSequence = frame.sequence;
        node->fresh = true;
      }
      // Signalled after pendingLock is released.
      pw_loop_signal_event(node->impl->Loop(), node->frameEvent);
    });
  } else {
    Debug(node->nodeName + ": no consumer streams");
    if (node->subscription != 0) node->feed->Unsubscribe(node->subscription);
    node->subscription = 0;
    std::lock_guard<std::mutex> guard(node->pendingLock);
    // Clears any leftover frame, so streaming that resumes later does not start with a stale
    // image.
    node->fresh = false;
  }
}

// Records the chosen format on both threads' sides, asks the feed to read in it, then tells
// PipeWire the buffer sizes and metadata the node needs. fresh is cleared so a frame of the old
// format is not put into buffers sized for the new one.
void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
  auto* node = static_cast<Node*>(data);
  if (id != SPA_PARAM_Format || param == nullptr) return;
  kscamera::VideoFormat format{};
  if (!ParseChosenFormat(param, &format)) {
    // Fails the stream for a format that BuildEnumFormat never produced.
    pw_stream_set_error(node->stream, -EINVAL, "format not offered");
    return;
  }
  node->format = format;
  {
    std::lock_guard<std::mutex> guard(node->pendingLock);
    node->wantedFormat = format;
    node->fresh = false;
  }
  node->feed->SetFormat(format);
  Debug(node->nodeName + ": format " + (format.subtype == MEDIASUBTYPE_MJPG ? "MJPG " : "YUY2 ") +
        std::to_string(format.width) + "x" + std::to_string(format.height));

  // Stack storage for both param pods, which only need to last until update_params.
  uint8_t storage[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  // The size comes from the chosen format, so each buffer can hold one frame of it.
  const int size = static_cast<int>(kscamera::FrameBufferSize(format));
  const int stride = format.subtype == MEDIASUBTYPE_YUY2 ? format.width * 2 : 0;
  const spa_pod* params[2];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 16),
      SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(size), SPA_PARAM_BUFFERS_stride,
      SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  // Asks for the header meta that process fills with pts and sequence.
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  pw_stream_update_params(node->stream, params, 2);
}

// Built once with only the state, param and process callbacks set; every node's listener uses it.
const pw_stream_events kStreamEvents = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = OnStateChanged;
  events.param_changed = OnParamChanged;
  events.process = OnProcess;
  return events;
}();

// On the core id, EPIPE means the daemon connection is gone, so connected is cleared. Connect does
// not reconnect afterwards; it only reports the flag.
void OnCoreError(void* data, uint32_t id, int seq, int res, const char* message) {
  (void)seq;
  auto* impl = static_cast<CameraOutlets::Impl*>(data);
  Debug(std::string("daemon error: ") + (message != nullptr ? message : "") + " (" + spa_strerror(res) + ")");
  if (id == PW_ID_CORE && res == -EPIPE) impl->connected = false;
}

const pw_core_events kCoreEvents = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.error = OnCoreError;
  return events;
}();

}  // namespace

bool CameraOutlets::Impl::Create(Node* node) {
  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                           PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_MEDIA_CLASS, "Video/Source",
                                           PW_KEY_NODE_NAME, node->nodeName.c_str(), PW_KEY_NODE_DESCRIPTION,
                                           node->description.c_str(), nullptr);
  // The marker value is the node name with a leading prefix of that literal's length skipped.
  pw_properties_set(props, kMarkerProperty, node->nodeName.c_str() + std::strlen("zorcam_camera."));
  node->stream = pw_stream_new(core, node->nodeName.c_str(), props);
  if (node->stream == nullptr) return false;
  pw_stream_add_listener(node->stream, &node->listener, &kStreamEvents, node);
  // The event exists before connect, so no frame can be signalled before it.
  node->frameEvent = pw_loop_add_event(Loop(), OnFrameEvent, node);

  // All EnumFormat pods point into this storage, which lives until connect has copied them.
  std::vector<uint8_t> storage(16384);
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage.data(), static_cast<uint32_t>(storage.size()));
  std::vector<const spa_pod*> params;
  for (const OfferedFormat& f : node->formats) params.push_back(BuildEnumFormat(&b, f));
  // Connected as an output that may drive the graph, with buffers mapped so data is a usable
  // pointer in process.
  const int rc = pw_stream_connect(node->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                   static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                                   params.data(), static_cast<uint32_t>(params.size()));
  if (rc < 0) {
    Debug(node->nodeName + ": could not connect: " + spa_strerror(rc));
    // The caller destroys the node, which also frees the stream and the event made above.
    return false;
  }
  return true;
}

// The stream is destroyed before its event source; the node itself is freed when this returns.
void CameraOutlets::Impl::Destroy(std::unique_ptr<Node> node) {
  // Under the loop lock. The feed's sink goes first, so that the reader
  // thread no longer signals the event that is destroyed next.
  if (node->subscription != 0) node->feed->Unsubscribe(node->subscription);
  node->subscription = 0;
  if (node->stream != nullptr) {
    pw_stream_destroy(node->stream);
    node->stream = nullptr;
  }
  if (node->frameEvent != nullptr) pw_loop_destroy_source(Loop(), node->frameEvent);
  node->frameEvent = nullptr;
}

// pw_init runs once per process, however many instances are made.
CameraOutlets::CameraOutlets(OutletOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Each feed is kept alive past its node so the feed's destruction, which waits for its camera
// worker, happens after the loop has stopped and outside its lock.
CameraOutlets::~CameraOutlets() {
  std::vector<std::shared_ptr<CameraFeed>> feeds;
  if (impl_->loop != nullptr) {
    pw_thread_loop_lock(impl_->loop);
    for (auto& [id, node] : impl_->nodes) {
      feeds.push_back(node->feed);
      impl_->Destroy(std::move(node));
    }
    impl_->nodes.clear();
    if (impl_->core != nullptr) pw_core_disconnect(impl_->core);
    impl_->core = nullptr;
    pw_thread_loop_unlock(impl_->loop);
    pw_thread_loop_stop(impl_->loop);
    if (impl_->context != nullptr) pw_context_destroy(impl_->context);
    pw_thread_loop_destroy(impl_->loop);
  }
  feeds.clear();  // joins the feeds' workers (the cameras are released)
}

bool CameraOutlets::Connect(std::string* error) {
  // Once a loop exists, later calls only report the flag, even after a failed first attempt.
  if (impl_->loop != nullptr) return impl_->connected;
  impl_->loop = pw_thread_loop_new("zorcam-outlets", nullptr);
  if (impl_->loop == nullptr) {
    *error = "cannot create the PipeWire loop";
    return false;
  }
  impl_->context = pw_context_new(impl_->Loop(), nullptr, 0);
  if (impl_->context == nullptr || pw_thread_loop_start(impl_->loop) < 0) {
    *error = "cannot start the PipeWire loop";
    return false;
  }
  pw_thread_loop_lock(impl_->loop);
  pw_properties* props = nullptr;
  // Without a remote name, the default daemon is used.
  if (!impl_->options.remote.empty()) props = pw_properties_new(PW_KEY_REMOTE_NAME, impl_->options.remote.c_str(), nullptr);
  impl_->core = pw_context_connect(impl_->context, props, 0);
  if (impl_->core == nullptr) {
    *error = std::string("cannot connect to the PipeWire daemon: ") + std::strerror(errno);
    pw_thread_loop_unlock(impl_->loop);
    return false;
  }
  // Core errors reach OnCoreError with this Impl.
  pw_core_add_listener(impl_->core, &impl_->coreListener, &kCoreEvents, impl_.get());
  impl_->connected = true;
  pw_thread_loop_unlock(impl_->loop);
  return true;
}

bool CameraOutlets::Connected() const { return impl_->connected; }

// Returns the number of published nodes after the update. Entries with no instance id or marked
// busy are neither published nor kept.
size_t CameraOutlets::Publish(const std::vector<kscamera::CameraEntry>& cameras) {
  if (impl_->loop == nullptr || impl_->core == nullptr) return 0;
  std::set<std::wstring> listed;
  std::vector<const kscamera::CameraEntry*> added;
  std::set<std::string> names;
  pw_thread_loop_lock(impl_->loop);
  // Names already in use, so that a new node never takes a name another node has.
  for (const auto& [id, node] : impl_->nodes) names.insert(node->nodeName);
  for (const kscamera::CameraEntry& c : cameras) {
    if (c.instanceId.empty() || c.busy) continue;
    listed.insert(c.instanceId);
    if (impl_->nodes.count(c.instanceId) == 0) added.push_back(&c);
  }
  std::vector<std::shared_ptr<CameraFeed>> released;
  for (auto it = impl_->nodes.begin(); it != impl_->nodes.end();) {
    if (listed.count(it->first) != 0) {
      ++it;
      continue;
    }
    Debug(it->second->nodeName + ": withdrawn");
    names.erase(it->second->nodeName);
    released.push_back(it->second->feed);
    impl_->Destroy(std::move(it->second));
    it = impl_->nodes.erase(it);
  }
  pw_thread_loop_unlock(impl_->loop);
  // Dropped after unlocking, so a feed's destructor does not hold the loop lock while its camera
  // closes.
  released.clear();

  // What each new camera is and offers: device I/O, off the loop.
  std::vector<std::unique_ptr<Node>> fresh;
  for (const kscamera::CameraEntry* c : added) {
    auto node = std::make_unique<Node>();
    node->impl = impl_.get();
    node->instanceId = c->instanceId;
    node->description = DescriptionFor(c->friendlyName);
    std::string name = NodeNameFor(IdentityOf(*c));
    // A second camera with the same identity becomes name.2, a third name.3.
    for (int n = 2; names.count(name) != 0; ++n) name = NodeNameFor(IdentityOf(*c)) + "." + std::to_string(n);
    names.insert(name);
    node->nodeName = name;
    kscamera::CameraApp probe;
    // The camera is opened briefly only to read its data ranges; if it cannot be opened, formats
    // stay empty and it is skipped.
    if (probe.OpenInstance(c->instanceId)) node->formats = OfferedFormats(probe.DataRanges());
    probe.Close();
    if (node->formats.empty()) {
      Debug(win32::ToUtf8(c->friendlyName) + " offers no format we can publish; skipped");
      continue;
    }
    // The feed does not open the camera until a consumer streams.
    node->feed = std::make_shared<CameraFeed>(c->instanceId, impl_->options.releaseDelay);
    fresh.push_back(std::move(node));
  }
  pw_thread_loop_lock(impl_->loop);
  for (auto& node : fresh) {
    // A failed node is not stored, so the next Publish treats that camera as new and tries again.
    if (!impl_->Create(node.get())) {
      impl_->Destroy(std::move(node));
      continue;
    }
    Debug(node->nodeName + ": published as \"" + node->description + "\"");
    const std::wstring id = node->instanceId;
    impl_->nodes.emplace(id, std::move(node));
  }
  const size_t count = impl_->nodes.size();
  pw_thread_loop_unlock(impl_->loop);
  return count;
}

std::vector<NodeStatus> CameraOutlets::Status() const {
  std::vector<NodeStatus> status;
  if (impl_->loop == nullptr) return status;
  pw_thread_loop_lock(impl_->loop);
  for (const auto& [id, node] : impl_->nodes) {
    NodeStatus s;
    s.nodeName = node->nodeName;
    s.description = node->description;
    s.instanceId = node->instanceId;
    // An id not yet assigned is reported as 0.
    s.nodeId = node->stream != nullptr ? pw_stream_get_node_id(node->stream) : 0;
    if (s.nodeId == SPA_ID_INVALID) s.nodeId = 0;
    s.streaming = node->streaming;
    s.framesSent = node->sent;
    s.framesDropped = node->dropped;
    s.feed = node->feed->Stats();
    status.push_back(std::move(s));
  }
  pw_thread_loop_unlock(impl_->loop);
  return status;
}

// The returned pointer keeps the feed alive even if Publish later withdraws its node.
std::shared_ptr<CameraFeed> CameraOutlets::FeedOf(const std::wstring& instanceId) const {
  if (impl_->loop == nullptr) return nullptr;
  pw_thread_loop_lock(impl_->loop);
  auto it = impl_->nodes.find(instanceId);
  std::shared_ptr<CameraFeed> feed = it != impl_->nodes.end() ? it->second->feed : nullptr;
  pw_thread_loop_unlock(impl_->loop);
  return feed;
}

}  // namespace pwcamera
