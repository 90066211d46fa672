// The capture graph builder: finds pins by direction, category and media
// type, connects chains of filters (inserting a Smart Tee for a preview of a
// source that has only a capture pin), creates the file writer, finds
// interfaces on pins and filters and schedules capture streams.
//
// Pin categories: a filter whose pins declare categories (capture sources,
// the Smart Tee) is searched by category; on a filter whose pins declare
// none (decoders, the grabber) any pin matches, so a chain can pass the
// category of its first link to every link.
#include <functional>
#include <set>

#include "dshow/internal.h"

namespace dshow {
namespace {

// Reads the pin's category through the kernel-streaming pin property set. It returns false when
// the pin has no IKsPropertySet, when the Get fails, or when fewer than a GUID's bytes come back,
// so a pin that declares no category is told apart from one that does. Only the Get call writes
// `category`.
bool PinCategory(IPin* pin, GUID* category) {
  IKsPropertySet* props = nullptr;
  if (FAILED(pin->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&props)))) return false;
  DWORD returned = 0;
  const HRESULT hr = props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, category, sizeof(GUID), &returned);
  props->Release();
  return SUCCEEDED(hr) && returned == sizeof(GUID);
}

// Does the pin carry (or offer) the major type?
bool PinHasType(IPin* pin, const GUID& major) {
  // A connected pin is judged only by its connection type. The enumeration below is reached only
  // when ConnectionMediaType fails.
  AM_MEDIA_TYPE connected{};
  if (SUCCEEDED(pin->ConnectionMediaType(&connected))) {
    const bool match = connected.majortype == major;
    FreeMediaType(connected);
    return match;
  }
  IEnumMediaTypes* types = nullptr;
  // A pin that cannot hand out an enumerator counts as a match, just like one whose list is empty.
  if (FAILED(pin->EnumMediaTypes(&types)) || types == nullptr) return true;
  bool any = false;
  bool match = false;
  AM_MEDIA_TYPE* type = nullptr;
  // Stops at the first matching type. Each type the enumerator hands out is freed with
  // DeleteMediaType, including the one that matched.
  while (!match && types->Next(1, &type, nullptr) == S_OK) {
    any = true;
    match = type->majortype == major;
    DeleteMediaType(type);
  }
  types->Release();
  return match || !any;  // a pin that lists no types may take any
}

// Each pin keeps the reference the enumerator added, so the caller must release them, normally
// with ReleaseAll. If EnumPins fails, the vector is empty.
std::vector<IPin*> Pins(IBaseFilter* filter) {
  std::vector<IPin*> pins;
  IEnumPins* e = nullptr;
  if (FAILED(filter->EnumPins(&e))) return pins;
  IPin* pin = nullptr;
  while (e->Next(1, &pin, nullptr) == S_OK) pins.push_back(pin);
  e->Release();
  return pins;
}

void ReleaseAll(std::vector<IPin*>& pins) {
  for (IPin* p : pins) p->Release();
  pins.clear();
}

// QueryPinInfo AddRefs pFilter, so the caller owns the returned reference and must release it.
// Returns nullptr when the query fails.
IBaseFilter* OwnerOf(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
  return info.pFilter;  // referenced
}

// Identified by class ID, so any Smart Tee counts, whoever added it to the graph.
bool IsSmartTee(IBaseFilter* filter) {
  CLSID clsid = GUID_NULL;
  return filter != nullptr && SUCCEEDED(filter->GetClassID(&clsid)) && clsid == CLSID_SmartTee;
}

// Works on one graph, given once through SetFiltergraph. RenderStream and SetOutputFileName return
// E_UNEXPECTED until then, and the destructor releases the single reference held in graph_.
class CCaptureGraphBuilder : public CUnknown, public ICaptureGraphBuilder2 {
 public:
  explicit CCaptureGraphBuilder(HRESULT* phr) : CUnknown(L"Capture graph builder", nullptr) { (void)phr; }
  ~CCaptureGraphBuilder() override {
    if (graph_ != nullptr) graph_->Release();
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_ICaptureGraphBuilder2) return GetInterface(static_cast<ICaptureGraphBuilder2*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT SetFiltergraph(IGraphBuilder* graph) override {
    if (graph == nullptr) return E_POINTER;
    // A second call is refused instead of replacing the graph, so graph_ never changes once it is
    // set.
    if (graph_ != nullptr) return E_UNEXPECTED;
    graph_ = graph;
    graph_->AddRef();
    return S_OK;
  }

  HRESULT GetFiltergraph(IGraphBuilder** graph) override {
    if (graph == nullptr) return E_POINTER;
    *graph = graph_;
    // `*graph` is written before this check, so the caller gets nullptr, not an old value, when no
    // graph is set.
    if (graph_ == nullptr) return E_UNEXPECTED;
    graph_->AddRef();
    return S_OK;
  }

  // Only the ASF subtype is accepted; any other gives E_INVALIDARG after both out-parameters have
  // been cleared. The writer is given the file name before it is added to the graph. Any failure
  // returns no pointers, and releasing the local references then destroys a writer that never
  // reached the graph.
  HRESULT SetOutputFileName(const GUID* type, LPCWSTR fileName, IBaseFilter** mux, IFileSinkFilter** sink) override {
    if (type == nullptr || fileName == nullptr) return E_POINTER;
    if (mux != nullptr) *mux = nullptr;
    if (sink != nullptr) *sink = nullptr;
    if (*type != MEDIASUBTYPE_Asf) return E_INVALIDARG;
    if (graph_ == nullptr) return E_UNEXPECTED;
    IBaseFilter* writer = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_WMAsfWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&writer));
    if (FAILED(hr)) return hr;
    IFileSinkFilter* fileSink = nullptr;
    hr = writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&fileSink));
    if (SUCCEEDED(hr)) hr = fileSink->SetFileName(fileName, nullptr);
    if (SUCCEEDED(hr)) hr = graph_->AddFilter(writer, L"WM ASF Writer");
    if (SUCCEEDED(hr)) {
      if (mux != nullptr) {
        *mux = writer;
        writer->AddRef();
      }
      if (sink != nullptr) {
        *sink = fileSink;
        fileSink->AddRef();
      }
      // Normalises any success code from AddFilter to S_OK.
      hr = S_OK;
    }
    // The local references go on both paths. Returned pointers hold their own AddRef, and the
    // graph holds the writer.
    if (fileSink != nullptr) fileSink->Release();
    writer->Release();
    return hr;
  }

  // With a pin category other than the two LOOK_ values, only that category's pins are asked,
  // outputs before inputs. Otherwise the order is: the filter, then its pins, then filters
  // downstream, then upstream. LOOK_UPSTREAM_ONLY skips the filter itself and the downstream walk;
  // LOOK_DOWNSTREAM_ONLY skips the filter and the upstream walk.
  HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID riid,
                        void** object) override {
    if (filter == nullptr || object == nullptr) return E_POINTER;
    *object = nullptr;
    const bool up = category != nullptr && *category == LOOK_UPSTREAM_ONLY;
    const bool down = category != nullptr && *category == LOOK_DOWNSTREAM_ONLY;
    if (category != nullptr && !up && !down) {
      // The pin of that category and type.
      for (PIN_DIRECTION direction : {PINDIR_OUTPUT, PINDIR_INPUT}) {
        IPin* pin = nullptr;
        if (SUCCEEDED(FindPin(filter, direction, category, type, FALSE, 0, &pin))) {
          const HRESULT hr = pin->QueryInterface(riid, object);
          pin->Release();
          if (SUCCEEDED(hr)) return hr;
        }
      }
      return E_NOINTERFACE;
    }
    if (!up && !down && SUCCEEDED(filter->QueryInterface(riid, object))) return S_OK;
    if (!up && !down && SUCCEEDED(SearchPins(filter, riid, object))) return S_OK;
    // `seen` starts with the filter, so the walk never comes back to it. One set serves both
    // directions, so a filter reached downstream is not searched again upstream.
    std::set<IBaseFilter*> seen{filter};
    if (!up && SUCCEEDED(SearchNeighbours(filter, PINDIR_OUTPUT, riid, object, seen))) return S_OK;
    if (!down && SUCCEEDED(SearchNeighbours(filter, PINDIR_INPUT, riid, object, seen))) return S_OK;
    return E_NOINTERFACE;
  }

  HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* intermediate,
                       IBaseFilter* sink) override {
    if (source == nullptr) return E_POINTER;
    if (graph_ == nullptr) return E_UNEXPECTED;
    bool insertedTee = false;
    IPin* out = nullptr;
    // May put a Smart Tee in the graph. `insertedTee` then turns the final success into
    // VFW_S_NOPREVIEWPIN.
    HRESULT hr = SourcePin(category, type, source, &out, &insertedTee);
    if (FAILED(hr)) return hr;
    if (intermediate != nullptr) {
      hr = ConnectToFilter(out, intermediate, type);
      out->Release();
      out = nullptr;
      if (FAILED(hr)) return hr;
      // When no sink is named, an intermediate with no output pins ends the chain after its input
      // is connected.
      if (sink == nullptr && !HasOutput(intermediate)) return insertedTee ? VFW_S_NOPREVIEWPIN : S_OK;
      // A null category skips the category test. `type` keeps only a free output that carries the
      // requested major type.
      hr = FindPin(intermediate, PINDIR_OUTPUT, nullptr, type, TRUE, 0, &out);
      if (FAILED(hr)) return hr;
    }
    if (sink != nullptr) {
      hr = ConnectToFilter(out, sink, type);
    } else {
      // Without a sink, the graph's Render builds whatever chain it chooses from this pin.
      hr = graph_->Render(out);
    }
    out->Release();
    if (FAILED(hr)) return hr;
    return insertedTee ? VFW_S_NOPREVIEWPIN : S_OK;
  }

  // Applies StartAt then StopAt to every output pin of `filter` that matches `category` and
  // `type`, by index until FindPin fails. With no matching pin the result stays E_FAIL.
  HRESULT ControlStream(const GUID* category, const GUID* type, IBaseFilter* filter, REFERENCE_TIME* start,
                        REFERENCE_TIME* stop, WORD startCookie, WORD stopCookie) override {
    if (filter == nullptr) return E_NOTIMPL;  // every capture filter of the graph: not used here
    HRESULT result = E_FAIL;
    for (int i = 0;; ++i) {
      IPin* pin = nullptr;
      if (FAILED(FindPin(filter, PINDIR_OUTPUT, category, type, FALSE, i, &pin))) break;
      IAMStreamControl* control = nullptr;
      if (SUCCEEDED(pin->QueryInterface(IID_IAMStreamControl, reinterpret_cast<void**>(&control)))) {
        HRESULT hr = control->StartAt(start, startCookie);
        if (SUCCEEDED(hr)) hr = control->StopAt(stop, FALSE, stopCookie);
        // The result takes this pin's outcome unless both the earlier result and this one
        // succeeded. Example: pins giving S_OK, a failure, then S_OK end with S_OK.
        if (FAILED(result) || FAILED(hr)) result = hr;
        control->Release();
      } else if (FAILED(result)) {
        result = E_NOINTERFACE;
      }
      pin->Release();
    }
    return result;
  }

  // `source` may be a pin or a filter. `index` counts matching pins only, so index 1 is the second
  // match, not the second pin.
  HRESULT FindPin(IUnknown* source, PIN_DIRECTION direction, const GUID* category, const GUID* type,
                  BOOL unconnected, int index, IPin** result) override {
    if (source == nullptr || result == nullptr) return E_POINTER;
    *result = nullptr;
    IPin* asPin = nullptr;
    if (SUCCEEDED(source->QueryInterface(IID_IPin, reinterpret_cast<void**>(&asPin)))) {
      // A pin passed directly matches only at index 0. Its category is always checked
      // (`categorised` true), so it must declare the requested one.
      if (index == 0 && Matches(asPin, direction, category, type, unconnected, true)) {
        *result = asPin;
        return S_OK;
      }
      asPin->Release();
      return E_FAIL;
    }
    IBaseFilter* filter = nullptr;
    if (FAILED(source->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)))) return E_NOINTERFACE;
    std::vector<IPin*> pins = Pins(filter);
    filter->Release();
    // If any pin of the filter declares a category, the category test applies to all its pins;
    // otherwise it is skipped. A decoder asked for PIN_CATEGORY_CAPTURE therefore still yields its
    // output pin.
    bool categorised = false;
    for (IPin* p : pins) {
      GUID c;
      categorised = categorised || PinCategory(p, &c);
    }
    HRESULT hr = E_FAIL;
    int seen = 0;
    for (IPin* p : pins) {
      if (Matches(p, direction, category, type, unconnected, categorised) && seen++ == index) {
        *result = p;
        p->AddRef();
        hr = S_OK;
        break;
      }
    }
    ReleaseAll(pins);
    return hr;
  }

 private:
  // Tests are applied in this order: direction, then free when `unconnected`, then category when
  // `categorised`, then major type.
  static bool Matches(IPin* pin, PIN_DIRECTION direction, const GUID* category, const GUID* type, BOOL unconnected,
                      bool categorised) {
    PIN_DIRECTION d;
    if (FAILED(pin->QueryDirection(&d)) || d != direction) return false;
    if (unconnected) {
      IPin* peer = nullptr;
      if (SUCCEEDED(pin->ConnectedTo(&peer))) {
        peer->Release();
        return false;
      }
    }
    if (category != nullptr && categorised) {
      GUID c = GUID_NULL;
      if (!PinCategory(pin, &c) || c != *category) return false;
    }
    if (type != nullptr && !PinHasType(pin, *type)) return false;
    return true;
  }

  static bool HasOutput(IBaseFilter* filter) {
    std::vector<IPin*> pins = Pins(filter);
    bool any = false;
    for (IPin* p : pins) {
      PIN_DIRECTION d;
      any = any || (SUCCEEDED(p->QueryDirection(&d)) && d == PINDIR_OUTPUT);
    }
    ReleaseAll(pins);
    return any;
  }

  // The output pin a chain starts from. A preview of a filter without a
  // preview pin comes from a Smart Tee on its capture pin (inserted here,
  // or the one already there).
  HRESULT SourcePin(const GUID* category, const GUID* type, IUnknown* source, IPin** out, bool* insertedTee) {
    // A free pin of the category is the first choice. Its result ends the search, and so does a
    // null category.
    HRESULT hr = FindPin(source, PINDIR_OUTPUT, category, type, TRUE, 0, out);
    if (SUCCEEDED(hr) || category == nullptr) return hr;
    const bool preview = *category == PIN_CATEGORY_PREVIEW;
    // Only preview and capture requests are redirected through a tee. Other categories return the
    // first FindPin failure.
    if (!preview && *category != PIN_CATEGORY_CAPTURE) return hr;
    // A pin of that category exists but is taken: through its Smart Tee.
    IPin* capture = nullptr;
    // The capture pin is looked up whether or not it is connected.
    if (FAILED(FindPin(source, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, type, FALSE, 0, &capture))) return hr;
    if (preview) {
      IPin* ownPreview = nullptr;
      // A source with its own preview pin that is already taken gets no tee.
      if (SUCCEEDED(FindPin(source, PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, type, FALSE, 0, &ownPreview))) {
        ownPreview->Release();  // it has one, connected already
        capture->Release();
        return hr;
      }
    }
    IBaseFilter* tee = nullptr;
    IPin* peer = nullptr;
    // A connected capture pin is reused only if its peer belongs to a Smart Tee. An unconnected
    // one gets a new tee, but only for preview.
    if (SUCCEEDED(capture->ConnectedTo(&peer))) {
      tee = OwnerOf(peer);
      peer->Release();
      if (!IsSmartTee(tee)) {
        if (tee != nullptr) tee->Release();
        capture->Release();
        return hr;
      }
    } else if (preview) {
      hr = CoCreateInstance(CLSID_SmartTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            reinterpret_cast<void**>(&tee));
      if (SUCCEEDED(hr)) hr = graph_->AddFilter(tee, L"Smart Tee");
      if (SUCCEEDED(hr)) hr = ConnectToFilter(capture, tee, type);
      // A tee that was created but could not be connected is removed from the graph before
      // returning.
      if (FAILED(hr)) {
        if (tee != nullptr) {
          graph_->RemoveFilter(tee);
          tee->Release();
        }
        capture->Release();
        return hr;
      }
    } else {
      capture->Release();
      return hr;
    }
    capture->Release();
    // The tee's free output of the requested category, tested without a type. A capture request
    // thus continues from the tee's capture output.
    hr = FindPin(tee, PINDIR_OUTPUT, category, nullptr, TRUE, 0, out);
    tee->Release();
    // True for preview only, whether the tee was inserted now or was already there.
    if (SUCCEEDED(hr)) *insertedTee = preview;
    return hr;
  }

  // Connects `out` to the first free input pin of `filter` that takes it.
  HRESULT ConnectToFilter(IPin* out, IBaseFilter* filter, const GUID* type) {
    // Tries each free input pin in order and stops at the first Connect that succeeds. Returns the
    // last Connect error, or VFW_E_CANNOT_CONNECT when the filter has no free input.
    HRESULT last = VFW_E_CANNOT_CONNECT;
    for (int i = 0;; ++i) {
      IPin* in = nullptr;
      if (FAILED(FindPin(filter, PINDIR_INPUT, nullptr, nullptr, TRUE, i, &in))) break;
      (void)type;
      const HRESULT hr = graph_->Connect(out, in);
      in->Release();
      if (SUCCEEDED(hr)) return S_OK;
      last = hr;
    }
    return last;
  }

  // On success `*object` holds the reference that the pin's QueryInterface added.
  static HRESULT SearchPins(IBaseFilter* filter, REFIID riid, void** object) {
    std::vector<IPin*> pins = Pins(filter);
    HRESULT hr = E_NOINTERFACE;
    for (IPin* p : pins) {
      if (SUCCEEDED(p->QueryInterface(riid, object))) {
        hr = S_OK;
        break;
      }
    }
    ReleaseAll(pins);
    return hr;
  }

  // Filters reached through pins of `direction`, nearest first.
  static HRESULT SearchNeighbours(IBaseFilter* filter, PIN_DIRECTION direction, REFIID riid, void** object,
                                  std::set<IBaseFilter*>& seen) {
    // First collects the next filters one step away, each AddRef'd by OwnerOf, keeping only
    // filters not yet in `seen`.
    std::vector<IPin*> pins = Pins(filter);
    std::vector<IBaseFilter*> next;
    for (IPin* p : pins) {
      PIN_DIRECTION d;
      IPin* peer = nullptr;
      if (SUCCEEDED(p->QueryDirection(&d)) && d == direction && SUCCEEDED(p->ConnectedTo(&peer))) {
        IBaseFilter* neighbour = OwnerOf(peer);
        peer->Release();
        // Filters already in `seen`, reached by a second pin or from another branch, are released
        // at once.
        if (neighbour != nullptr && seen.insert(neighbour).second) {
          next.push_back(neighbour);
        } else if (neighbour != nullptr) {
          neighbour->Release();
        }
      }
    }
    ReleaseAll(pins);
    HRESULT hr = E_NOINTERFACE;
    for (IBaseFilter* n : next) {
      // Each neighbour is asked itself, then through its pins, then through its own further
      // neighbours, before the next neighbour is tried. Once `hr` succeeds the loop only runs on
      // so that every neighbour is released below.
      if (FAILED(hr) && (SUCCEEDED(n->QueryInterface(riid, object)) || SUCCEEDED(SearchPins(n, riid, object)) ||
                         SUCCEEDED(SearchNeighbours(n, direction, riid, object, seen)))) {
        hr = S_OK;
      }
    }
    // `seen` holds raw pointers used only for identity, so releasing these references leaves it
    // unchanged.
    for (IBaseFilter* n : next) n->Release();
    return hr;
  }

  IGraphBuilder* graph_ = nullptr;  // referenced
};

}  // namespace

HRESULT CreateCaptureGraphBuilder(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateObject<CCaptureGraphBuilder>(outer, riid, ppv);
}

}  // namespace dshow
