// Reads an answer in pieces. Only the shape of the answer's outer object is
// followed here: its keys, and where each item of a node list begins and
// ends (brackets counted, strings stepped over). The items of a node list
// are gathered into batches of complete items and read by the full
// decoding's own node reader, so every value is checked by the same rules.
//
// Everything else is kept as it came in a skeleton of the answer, in which
// each item already read without fault stands as null. The full decoding
// reads the skeleton at the end: it gives the fields outside the node lists
// and judges the answer's outer shape. When anything looks wrong (an item
// that does not read, a byte where none may stand), the rest of the answer
// from the first unread item on is kept unchanged in the skeleton: the full
// decoding then meets the fault where it is, with all that comes after it,
// and reports what it would have reported for the whole answer. The items
// left out of the skeleton were valid and fitted, so they change neither a
// syntax error nor the first value of the wrong type.
#include "pkg/api/json.hpp"
#include "pkg/api/node_items.hpp"
#include "pkg/api/value_end.hpp"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelp::api {
namespace {

// Items are read in batches of about this many bytes: large enough that a
// batch costs the reader little to set up, small enough to stay in cache.
constexpr std::size_t kBatchBytes = 64 * 1024;

constexpr std::size_t kNone = ValueEnd::kNone;

// Where the reading of the answer's outer object stands.
enum class Place {
  BeforeRoot,   // blanks before the document
  KeyOrEnd,     // after "{"
  Key,          // after ","
  InKey,        // inside a key
  Colon,        // after a key
  Value,        // after ":"
  InValue,      // inside a value that is not a node list
  AfterValue,   // after a member
  InList,       // inside a node list
  AfterRoot,    // after the closing "}": the full decoding judges what follows
  Kept,         // the rest is kept unchanged for the full decoding
};

// Where the reading of a node list stands.
enum class ListPlace { ItemOrEnd, Item, InItem, AfterItem };

void Grow(std::string& text, std::size_t need) {
  if (text.capacity() < need) text.reserve(std::max(need, 2 * text.capacity()));
}

}  // namespace

struct NodeStream::State {
  State(NodeConsumer& consumer, std::vector<std::string_view> wanted)
      : Consumer(consumer), Fields{.Wanted = std::move(wanted)} {}

  void Feed(std::string_view piece);
  // Feeds bytes of a node list; returns how many of them belong to it (all
  // of them unless the list ends).
  std::size_t FeedList(std::string_view piece);
  // Reads the gathered items; false when they do not read without fault.
  bool ReadBatch();
  void Keep(std::string_view rest);
  Expected<std::optional<DescribeVirtualNodesResponse>> Finish();

  NodeConsumer& Consumer;
  NodeFields Fields;
  NodeItemsReader Items;
  Place At = Place::BeforeRoot;
  std::string Skeleton;
  std::string KeyToken;  // the key being read, quotes included
  ValueEnd Value;
  bool Placeholders = false;  // some item stands as null in the skeleton

  // Of the node list being read: its bytes not yet in the skeleton, after
  // one byte of room for the "[" that opens a batch.
  std::string Window;
  ListPlace List = ListPlace::ItemOrEnd;
  std::size_t Scanned = 0;    // bytes of Window looked at
  std::size_t Written = 0;    // bytes of Window accounted for in the skeleton
  std::size_t ItemStart = 0;  // where the item being scanned begins
  std::vector<std::pair<std::size_t, std::size_t>> Batch;  // complete items not yet read
};

void NodeStream::State::Keep(std::string_view rest) {
  if (At == Place::InList) {
    Skeleton.append(Window, Written);
    Window = std::string();
    Batch.clear();
  }
  Skeleton.append(rest);
  At = Place::Kept;
}

bool NodeStream::State::ReadBatch() {
  if (Batch.empty()) return true;
  const std::size_t open = Batch.front().first - 1;  // a byte already accounted for
  const std::size_t close = Batch.back().second;
  Grow(Window, close + 1 + kTextPadding);
  const char opened = Window[open];
  const bool atEnd = close == Window.size();
  const char closed = atEnd ? '\0' : Window[close];
  Window[open] = '[';
  if (atEnd) {
    Window.push_back(']');
  } else {
    Window[close] = ']';
  }
  const NodeVisitor visit = [this](const Kelp& node, std::size_t) { Consumer.Node(node); };
  const bool read = Items.Read(std::string_view(Window).substr(open, close + 1 - open),
                               Window.capacity() - open, visit, Fields);
  Window[open] = opened;
  if (atEnd) {
    Window.pop_back();
  } else {
    Window[close] = closed;
  }
  if (!read) return false;
  for (const auto& [start, end] : Batch) {
    Skeleton.append(Window, Written, start - Written);
    Skeleton.append("null");
    Written = end;
  }
  Placeholders = true;
  Batch.clear();
  // Drop what the skeleton holds, keeping one byte of room before the rest.
  const std::size_t drop = Written - 1;
  Window.erase(0, drop);
  Written -= drop;
  Scanned -= drop;
  ItemStart = ItemStart >= drop ? ItemStart - drop : 0;
  return true;
}

std::size_t NodeStream::State::FeedList(std::string_view piece) {
  Grow(Window, Window.size() + piece.size() + 1 + kTextPadding);
  Window.append(piece);
  const std::size_t size = Window.size();
  const auto fault = [&] {
    Keep({});
    return piece.size();
  };
  while (Scanned < size) {
    const char c = Window[Scanned];
    switch (List) {
      case ListPlace::ItemOrEnd:
      case ListPlace::Item:
        if (IsJsonBlank(c)) {
          ++Scanned;
          break;
        }
        if (c == ']' && List == ListPlace::ItemOrEnd) {
          if (!ReadBatch()) return fault();
          const std::size_t end = Scanned + 1;
          Skeleton.append(Window, Written, end - Written);
          // The window ends with the piece; what follows the list in it is
          // the part of the piece that is not the list's.
          const std::size_t used = piece.size() - (Window.size() - end);
          Window = std::string();
          At = Place::AfterValue;
          return used;
        }
        if (c == ']' || c == ',') return fault();
        ItemStart = Scanned;
        Value.Reset();
        List = ListPlace::InItem;
        break;
      case ListPlace::InItem: {
        const std::size_t end = Value.Scan(Window, Scanned);
        if (end == kNone) {
          Scanned = size;
          break;
        }
        Batch.emplace_back(ItemStart, end);
        Scanned = end;
        List = ListPlace::AfterItem;
        break;
      }
      case ListPlace::AfterItem:
        if (IsJsonBlank(c)) {
          ++Scanned;
        } else if (c == ',') {
          ++Scanned;
          List = ListPlace::Item;
        } else if (c == ']') {
          List = ListPlace::ItemOrEnd;  // ends the list on the next round
        } else {
          return fault();
        }
        break;
    }
  }
  if (!Batch.empty() && Batch.back().second - Batch.front().first >= kBatchBytes && !ReadBatch()) {
    return fault();
  }
  return piece.size();
}

void NodeStream::State::Feed(std::string_view piece) {
  std::size_t i = 0;
  const auto take = [&](std::size_t end) {
    Skeleton.append(piece.substr(i, end - i));
    i = end;
  };
  // Between the tokens of the outer object: a blank is passed over, and one
  // of the punctuation marks `next` names moves to its place. Anything else
  // is no answer this reading follows, so the rest is kept for the full
  // reader, and false is returned.
  const auto between = [&](char c, std::initializer_list<std::pair<char, Place>> next) {
    if (IsJsonBlank(c)) {
      take(i + 1);
      return true;
    }
    for (const auto& [mark, place] : next) {
      if (c == mark) {
        take(i + 1);
        At = place;
        return true;
      }
    }
    Keep(piece.substr(i));
    return false;
  };
  while (i < piece.size()) {
    const char c = piece[i];
    switch (At) {
      case Place::InList:
        i += FeedList(piece.substr(i));
        break;
      case Place::AfterRoot:
      case Place::Kept:
        take(piece.size());
        break;
      case Place::BeforeRoot:
        if (!between(c, {{'{', Place::KeyOrEnd}})) return;
        break;
      case Place::KeyOrEnd:
      case Place::Key:
        if (c == '"') {
          KeyToken.clear();
          Value.Reset();
          At = Place::InKey;
        } else if (At == Place::KeyOrEnd ? !between(c, {{'}', Place::AfterRoot}}) : !between(c, {})) {
          return;  // only an empty object may close where a key is due
        }
        break;
      case Place::InKey: {
        const std::size_t end = Value.Scan(piece, i);
        const std::size_t stop = end == kNone ? piece.size() : end;
        KeyToken.append(piece.substr(i, stop - i));
        take(stop);
        if (end != kNone) At = Place::Colon;
        break;
      }
      case Place::Colon:
        if (!between(c, {{':', Place::Value}})) return;
        break;
      case Place::Value:
        if (IsJsonBlank(c)) {
          take(i + 1);
          break;
        }
        if (NamesNodeList(KeyToken)) {
          // A node list named again replaces the one before, whatever
          // this one holds.
          Consumer.Restart();
          if (c == '[') {
            take(i + 1);
            Window.assign("[");
            Scanned = Written = 1;
            List = ListPlace::ItemOrEnd;
            At = Place::InList;
            break;
          }
        }
        Value.Reset();
        At = Place::InValue;
        break;
      case Place::InValue: {
        const std::size_t end = Value.Scan(piece, i);
        take(end == kNone ? piece.size() : end);
        if (end != kNone) At = Place::AfterValue;
        break;
      }
      case Place::AfterValue:
        if (!between(c, {{',', Place::Key}, {'}', Place::AfterRoot}})) return;
        break;
    }
  }
}

Expected<std::optional<DescribeVirtualNodesResponse>> NodeStream::State::Finish() {
  if (At == Place::InList) Keep({});  // the answer ended inside the list
  ResponseReader reader;
  Expected<std::optional<DescribeVirtualNodesResponse>> result;
  if (At == Place::Kept && !Placeholders) {
    // Nothing was left out: the skeleton is the whole answer, so its nodes
    // come from it, list by list as the full decoding numbers them.
    Consumer.Restart();
    std::optional<std::size_t> current;
    result = reader.Decode(
        Skeleton,
        [&](const Kelp& node, std::size_t list) {
          if (current && list != *current) Consumer.Restart();
          current = list;
          Consumer.Node(node);
        },
        Fields);
    if (result && current && *current + 1 != reader.NodeLists()) Consumer.Restart();
  } else {
    result = reader.Decode(
        Skeleton, [](const Kelp&, std::size_t) {}, NodeFields{.Wanted = {"VirtualNodeId"}});
    if (result && At == Place::Kept) {
      // An item that did not read, or a byte out of place, is a fault the
      // full decoding must find in the kept rest.
      return MakeError("json: the answer was read in pieces inconsistently");
    }
  }
  if (!result) return result;
  if (*result) {
    if (reader.NodeLists() == 0 || reader.LastNodeListIsNull()) {
      (*result)->VirtualNodes.reset();
    } else {
      (*result)->VirtualNodes.emplace();
    }
  }
  return result;
}

NodeStream::NodeStream(NodeConsumer& consumer, std::vector<std::string_view> wanted)
    : m_state(std::make_unique<State>(consumer, std::move(wanted))) {}

NodeStream::~NodeStream() = default;

void NodeStream::Feed(std::string_view piece) {
  // Large pieces are taken in batches, so that the window of a node list
  // never holds much more than a batch.
  while (piece.size() > kBatchBytes) {
    m_state->Feed(piece.substr(0, kBatchBytes));
    piece.remove_prefix(kBatchBytes);
  }
  m_state->Feed(piece);
}

Expected<std::optional<DescribeVirtualNodesResponse>> NodeStream::Finish() { return m_state->Finish(); }

bool NodeStream::Streamed() const { return m_state->At != Place::Kept; }

Expected<std::optional<DescribeVirtualNodesResponse>> ReadNodes(std::string_view body, NodeConsumer& consumer,
                                                                std::vector<std::string_view> wanted) {
  NodeStream stream(consumer, std::move(wanted));
  stream.Feed(body);
  return stream.Finish();
}

}  // namespace kelp::api
