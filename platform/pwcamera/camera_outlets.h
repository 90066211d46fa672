// Cameras as cameras of the desktop's video graph: for every camera of the
// kernel model, a video source node on the PipeWire daemon of the session
// (media.class Video/Source, media.role Camera, description "Zorcam: " and
// the camera's name, a node name from the camera's stable identity, and the
// marker property kMarkerProperty).
//
// A node offers the formats of the camera's data ranges (YUY2 and MJPG with
// their sizes and rates, 640x480 YUY2 at the best rate first). The format a
// consumer chooses is the format the camera is read with. The node reads its
// camera through a CameraFeed only while at least one consumer streams from
// it; all consumers of a node share that one read. The node drives the graph
// itself: one graph cycle per camera frame, stamped with the camera's
// presentation time; a camera that stalls sends nothing (no frame repeats).
//
// The outlets do not care which process hosts them: they need the kernel
// model with its cameras in the same process and a PipeWire daemon to
// publish to (the default one of the session, or `remote`).
//
// Threads: one PipeWire thread loop of their own. Connect, Publish, Status
// and the destructor may be called from any thread, not concurrently.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kscamera/v4l2_cameras.h"
#include "pwcamera/camera_feed.h"
#include "pwcamera/outlet_formats.h"

namespace pwcamera {

struct OutletOptions {
  // After the last consumer stops, the camera is released this much later.
  std::chrono::milliseconds releaseDelay{1000};
  // The PipeWire daemon to publish to; empty: the session's default.
  std::string remote;
};

// What one published node is doing.
struct NodeStatus {
  std::string nodeName;
  std::string description;
  std::wstring instanceId;
  uint32_t nodeId = 0;       // the daemon's id of the node, 0 until it is known
  bool streaming = false;    // at least one consumer streams
  uint64_t framesSent = 0;   // buffers handed to the graph
  uint64_t framesDropped = 0;  // camera frames with no free buffer
  FeedStats feed;
};

class CameraOutlets {
 public:
  explicit CameraOutlets(OutletOptions options = {});
  ~CameraOutlets();
  CameraOutlets(const CameraOutlets&) = delete;
  CameraOutlets& operator=(const CameraOutlets&) = delete;

  // Connects to the daemon. False with *error when it cannot.
  bool Connect(std::string* error);
  // True while the connection to the daemon holds.
  bool Connected() const;

  // Makes the published nodes match `cameras`: a node for each camera not
  // published yet (a busy or otherwise unusable camera gets none), nodes of
  // cameras no longer listed are withdrawn. Returns the number of nodes.
  size_t Publish(const std::vector<kscamera::CameraEntry>& cameras);

  std::vector<NodeStatus> Status() const;

  // The feed of a published camera (for other outputs that want to share
  // its read, such as a loopback device); null if it is not published.
  std::shared_ptr<CameraFeed> FeedOf(const std::wstring& instanceId) const;

  struct Impl;  // the PipeWire side, defined with the code

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pwcamera
