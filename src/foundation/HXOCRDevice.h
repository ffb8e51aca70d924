// The scoreboard OCR settings of one picture: for each of the eleven readable fields
// whether it is read, how its region was drawn, its four corners and an output
// rectangle, plus one further set under the prefix `ocr`. A plain value record with no
// locking: its owner (a capture device under its lock, or a frame before hand-off)
// serialises access. Copying is done member by member by its users.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/Geometry.h"

// In declaration order; the names are those of the OCR properties and helper requests.
enum class HXOCRField : int {
  Clock = 0,
  HomeScore,
  GuestScore,
  Period,
  HomeName,
  GuestName,
  ShotClock,
  HomeTimeouts,
  GuestTimeouts,
  HomeFouls,
  GuestFouls,
};

struct HXOCRFieldSettings {
  static constexpr Point2D kUnsetPoint{-1, -1};
  static constexpr Rect2D kInitialOutputRect = Rect2D::make(720, 405, 480, 270);

  bool active = false;
  int32_t cropType = 0;  // 0 box, 1 four-point
  int64_t buttonState = 0;
  std::array<Point2D, 4> cropPoints{kUnsetPoint, kUnsetPoint, kUnsetPoint, kUnsetPoint};
  Rect2D outputRect = kInitialOutputRect;
};

class HXOCRDevice {
 public:
  static constexpr int kFieldCount = 11;

  // "Clock", "Home Score", ... "Guest Fouls".
  static std::string_view fieldName(HXOCRField field);
  static std::optional<HXOCRField> fieldNamed(std::string_view name);

  HXOCRFieldSettings& field(HXOCRField f) { return fields_[static_cast<int>(f)]; }
  const HXOCRFieldSettings& field(HXOCRField f) const { return fields_[static_cast<int>(f)]; }

  // The `ocr` set (no button state).
  bool ocrActive() const { return ocr_.active; }
  void setOcrActive(bool v) { ocr_.active = v; }
  int32_t ocrCropType() const { return ocr_.cropType; }
  void setOcrCropType(int32_t v) { ocr_.cropType = v; }
  Point2D ocrCropPoint0() const { return ocr_.cropPoints[0]; }
  Point2D ocrCropPoint1() const { return ocr_.cropPoints[1]; }
  Point2D ocrCropPoint2() const { return ocr_.cropPoints[2]; }
  Point2D ocrCropPoint3() const { return ocr_.cropPoints[3]; }
  void setOcrCropPoint0(Point2D p) { ocr_.cropPoints[0] = p; }
  void setOcrCropPoint1(Point2D p) { ocr_.cropPoints[1] = p; }
  void setOcrCropPoint2(Point2D p) { ocr_.cropPoints[2] = p; }
  void setOcrCropPoint3(Point2D p) { ocr_.cropPoints[3] = p; }
  Rect2D ocrOutputRect() const { return ocr_.outputRect; }
  void setOcrOutputRect(Rect2D r) { ocr_.outputRect = r; }

// Named accessors of one field, e.g. clockActive()/setClockActive(),
// homeFoulsCropPoint3()/setHomeFoulsCropPoint3(). Values are stored as given.
#define HX_OCR_FIELD_ACCESSORS(name, Name)                                                   \
  bool name##Active() const { return field(HXOCRField::Name).active; }                       \
  void set##Name##Active(bool v) { field(HXOCRField::Name).active = v; }                     \
  int32_t name##CropType() const { return field(HXOCRField::Name).cropType; }                \
  void set##Name##CropType(int32_t v) { field(HXOCRField::Name).cropType = v; }              \
  int64_t name##ButtonState() const { return field(HXOCRField::Name).buttonState; }          \
  void set##Name##ButtonState(int64_t v) { field(HXOCRField::Name).buttonState = v; }        \
  Point2D name##CropPoint0() const { return field(HXOCRField::Name).cropPoints[0]; }         \
  Point2D name##CropPoint1() const { return field(HXOCRField::Name).cropPoints[1]; }         \
  Point2D name##CropPoint2() const { return field(HXOCRField::Name).cropPoints[2]; }         \
  Point2D name##CropPoint3() const { return field(HXOCRField::Name).cropPoints[3]; }         \
  void set##Name##CropPoint0(Point2D p) { field(HXOCRField::Name).cropPoints[0] = p; }       \
  void set##Name##CropPoint1(Point2D p) { field(HXOCRField::Name).cropPoints[1] = p; }       \
  void set##Name##CropPoint2(Point2D p) { field(HXOCRField::Name).cropPoints[2] = p; }       \
  void set##Name##CropPoint3(Point2D p) { field(HXOCRField::Name).cropPoints[3] = p; }       \
  Rect2D name##OutputRect() const { return field(HXOCRField::Name).outputRect; }             \
  void set##Name##OutputRect(Rect2D r) { field(HXOCRField::Name).outputRect = r; }

  HX_OCR_FIELD_ACCESSORS(clock, Clock)
  HX_OCR_FIELD_ACCESSORS(homeScore, HomeScore)
  HX_OCR_FIELD_ACCESSORS(guestScore, GuestScore)
  HX_OCR_FIELD_ACCESSORS(period, Period)
  HX_OCR_FIELD_ACCESSORS(homeName, HomeName)
  HX_OCR_FIELD_ACCESSORS(guestName, GuestName)
  HX_OCR_FIELD_ACCESSORS(shotClock, ShotClock)
  HX_OCR_FIELD_ACCESSORS(homeTimeouts, HomeTimeouts)
  HX_OCR_FIELD_ACCESSORS(guestTimeouts, GuestTimeouts)
  HX_OCR_FIELD_ACCESSORS(homeFouls, HomeFouls)
  HX_OCR_FIELD_ACCESSORS(guestFouls, GuestFouls)
#undef HX_OCR_FIELD_ACCESSORS

 private:
  HXOCRFieldSettings ocr_;
  std::array<HXOCRFieldSettings, kFieldCount> fields_;
};
