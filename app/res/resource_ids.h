// Numeric identifiers of the program's resources: dialog templates, bitmaps,
// PNG pictures, sounds, the icon, and the control ids inside each template.
// The windows look everything up by these numbers; the artwork behind them
// is drawn by scripts/make-artwork and lies in app/res/art.
#pragma once

namespace res {

// ---------------------------------------------------------------------------
// Dialog templates (app/res/dialog_templates.cpp).
inline constexpr int IDD_ABOUTBOX = 100;           // about box
inline constexpr int IDD_ZORCAM_DIALOG = 102;      // the tool bar
inline constexpr int IDD_DEEPTONE_PAGE = 103;      // contrast enhancement page
inline constexpr int IDD_CHECK_DEEPTONE = 104;     // start-up contrast check
inline constexpr int IDD_CHECK_COVER = 105;        // screen-cover reminder
inline constexpr int IDD_GENERAL_PRO_PAGE = 107;   // scene and tuning page
inline constexpr int IDD_CAPTURE_DIALOG = 134;     // capture window
inline constexpr int IDD_GENERAL_SET_PAGE = 145;   // device page
inline constexpr int IDD_CAPTURE_SET_PAGE = 146;   // capture settings page
inline constexpr int IDD_ADVANCED_PRO_PAGE = 147;  // zoom, flip and camera control page
inline constexpr int IDD_FRAMES_PAGE = 148;        // frames page
inline constexpr int IDD_COVER_PAGE = 150;         // screen-cover page
inline constexpr int IDD_MESSAGE_BOX = 221;        // message box; also the tool bar's hidden owner dialog

// ---------------------------------------------------------------------------
// Icon.
inline constexpr int IDR_MAINFRAME = 128;          // application icon

// ---------------------------------------------------------------------------
// Bitmaps (resource type BITMAP), with their pixel sizes.
inline constexpr int IDB_ZOOM_PICTURE = 147;       // 100 x 100, zoom window picture
inline constexpr int IDB_TITLE_STRIP = 156;        // 1 x 19, stretched along a title
inline constexpr int IDB_TITLE_CORNER = 157;       // 65 x 19, right end of a title
inline constexpr int IDB_SEPARATOR_RIGHT = 158;    // 2 x 21
inline constexpr int IDB_BOTTOM_BAND = 159;        // 1 x 21, under the sheet buttons
inline constexpr int IDB_SEPARATOR_LEFT = 160;     // 2 x 21
inline constexpr int IDB_TAB_ACTIVE = 161;         // 122 x 21
inline constexpr int IDB_TAB_INACTIVE = 162;       // 122 x 21
inline constexpr int IDB_TAB_FOCUSED = 234;        // 122 x 21
inline constexpr int IDB_SHEETBTN_FOCUSED = 163;   // 67 x 21
inline constexpr int IDB_SHEETBTN_PRESSED = 164;   // 67 x 21
inline constexpr int IDB_SHEETBTN_NORMAL = 165;    // 67 x 21
inline constexpr int IDB_SHEETBTN_DISABLED = 231;  // 67 x 21
// Image button backgrounds: center pieces 4 x 40, edge pieces 5 x 44. The
// normal center piece is also the capture window's bottom band.
inline constexpr int IDB_BTN_NORMAL_CENTER = 168;
inline constexpr int IDB_BTN_NORMAL_LEFT = 169;
inline constexpr int IDB_BTN_NORMAL_RIGHT = 170;
inline constexpr int IDB_BTN_PRESSED_CENTER = 198;
inline constexpr int IDB_BTN_PRESSED_LEFT = 215;
inline constexpr int IDB_BTN_PRESSED_RIGHT = 213;
inline constexpr int IDB_BTN_FOCUSED_CENTER = 199;
inline constexpr int IDB_BTN_FOCUSED_LEFT = 214;
inline constexpr int IDB_BTN_FOCUSED_RIGHT = 216;
inline constexpr int IDB_BTN_DISABLED_CENTER = 230;
inline constexpr int IDB_BTN_DISABLED_LEFT = 229;
inline constexpr int IDB_BTN_DISABLED_RIGHT = 228;

// ---------------------------------------------------------------------------
// PNG pictures (resource type "PNG"), with their pixel sizes.
inline constexpr int IDP_FACE_RECOGNITION = 184;   // 32 x 32 tool bar icons
inline constexpr int IDP_BUSINESS_CARD = 185;
inline constexpr int IDP_CAMERA_FILTER = 186;
inline constexpr int IDP_CAPTURE_RECORD = 187;     // also the capture button's pressed icon
inline constexpr int IDP_GESTURE = 188;
inline constexpr int IDP_EMBLEM = 194;             // 48 x 48, tool bar header and message box picture
inline constexpr int IDP_CAPTURE = 195;            // 32 x 32 capture window icons
inline constexpr int IDP_RECORD = 196;
inline constexpr int IDP_SETTING = 197;
inline constexpr int IDP_CONTRACT = 217;
inline constexpr int IDP_EXTERNAL = 218;
inline constexpr int IDP_DEEPTONE = 220;           // 294 x 138 illustration of the contrast page
inline constexpr int IDP_RUBBISH = 222;            // 32 x 32
inline constexpr int IDP_FLIP_HORIZONTAL = 223;    // 56 x 24
inline constexpr int IDP_FLIP_VERTICAL = 224;      // 56 x 24
inline constexpr int IDP_EFFECT = 225;             // 32 x 32
inline constexpr int IDP_PLACEHOLDER = 226;        // 80 x 60, thumbnail not loaded
inline constexpr int IDP_VIDEO_BADGE = 227;        // 80 x 60, drawn over video thumbnails
inline constexpr int IDP_ADD = 232;                // 16 x 16
inline constexpr int IDP_DELETE = 233;             // 16 x 16
inline constexpr int IDP_RECORDING = 235;          // 32 x 32, the other half of the record blink

// ---------------------------------------------------------------------------
// Sounds (resource type WAVE).
inline constexpr int IDW_SHUTTER = 152;
inline constexpr int IDW_RECORD = 236;             // record start, stop and refusal

// ---------------------------------------------------------------------------
// Control ids, per template. Ids repeat between templates; OK and Cancel are
// the standard ids 1 and 2.

namespace about {                                  // 100
inline constexpr int IDC_VERSION = 1071;
inline constexpr int IDC_COMPANY = 1072;
}  // namespace about

namespace toolbar {                                // 102
inline constexpr int IDC_CAPTURE_RECORD = 1000;
inline constexpr int IDC_CAMERA_FILTER = 1001;
inline constexpr int IDC_EFFECT = 1002;
inline constexpr int IDC_BUSINESS_CARD = 1057;
inline constexpr int IDC_FACE_RECOGNITION = 1058;
inline constexpr int IDC_GESTURE = 1059;
// System menu commands.
inline constexpr int IDM_AUTOHIDE = 32777;
inline constexpr int IDM_AUTOSTART = 32778;
inline constexpr int IDM_ABOUTBOX = 16;
}  // namespace toolbar

namespace deeptone {                               // 103
inline constexpr int IDC_ON = 1068;
inline constexpr int IDC_OFF = 1069;
inline constexpr int IDC_DEMO = 1070;
inline constexpr int IDC_GROUP = 1024;
}  // namespace deeptone

namespace checkdt {                                // 104
inline constexpr int IDC_INTRO = 1094;
inline constexpr int IDC_DONTSHOW = 1095;
inline constexpr int IDC_RADIO_ON = 1096;
inline constexpr int IDC_RADIO_OFF = 1097;
}  // namespace checkdt

namespace checkcover {                             // 105
inline constexpr int IDC_DONTSHOW = 1102;
inline constexpr int IDC_TEXT = 1103;
}  // namespace checkcover

namespace general {                                // 107
inline constexpr int IDC_PROFILE_TITLE = 1066;
inline constexpr int IDC_SCENE = 1087;
inline constexpr int IDC_TUNING_TITLE = 1067;
// Rows in property order: brightness, contrast, hue, saturation, sharpness, gamma.
inline constexpr int IDC_LABELS[6] = {1074, 1075, 1076, 1077, 1078, 1079};
inline constexpr int IDC_SLIDERS[6] = {1036, 1022, 1023, 1024, 1025, 1026};
inline constexpr int IDC_VALUES[6] = {1037, 1038, 1039, 1040, 1041, 1042};
}  // namespace general

namespace capture {                                // 134
inline constexpr int IDC_RECORD = 1001;
inline constexpr int IDC_CAPTURE = 1002;
inline constexpr int IDC_HIDDEN_1003 = 1003;
inline constexpr int IDC_SETTING = 1004;
inline constexpr int IDC_PREVIEW = 1005;
inline constexpr int IDC_HIDDEN_1006 = 1006;
inline constexpr int IDC_RESOLUTION = 1009;
inline constexpr int IDC_EXTERNAL = 1010;
inline constexpr int IDC_CONTRACT = 1011;
inline constexpr int IDC_RUBBISH = 1012;
inline constexpr int IDC_HIDDEN_1013 = 1013;
inline constexpr int IDC_HIDDEN_1024 = 1024;
inline constexpr int IDC_THUMBNAILS = 1;           // created at run time
}  // namespace capture

namespace device {                                 // 145
inline constexpr int IDC_CAMERAS = 1018;
inline constexpr int IDC_MICROPHONES = 1019;
inline constexpr int IDC_VOLUME_METER = 1020;
inline constexpr int IDC_VOLUME = 1021;
}  // namespace device

namespace captureset {                             // 146
inline constexpr int IDC_PHOTO_TITLE = 1058;
inline constexpr int IDC_PHOTO_FOLDER = 1020;
inline constexpr int IDC_PHOTO_BROWSE = 1024;
inline constexpr int IDC_VIDEO_TITLE = 1100;
inline constexpr int IDC_VIDEO_FOLDER = 1101;
inline constexpr int IDC_VIDEO_BROWSE = 1055;
inline constexpr int IDC_FORMAT_TITLE = 1059;
inline constexpr int IDC_FORMAT = 1082;
inline constexpr int IDC_QUALITY_TITLE = 1092;
inline constexpr int IDC_QUALITY = 1093;
inline constexpr int IDC_TYPE = 1060;
inline constexpr int IDC_AUDIO = 1081;
inline constexpr int IDC_UNUSED_CHECK = 1035;
inline constexpr int IDC_UNUSED_LIST = 1018;
}  // namespace captureset

namespace advanced {                               // 147
inline constexpr int IDC_ZOOM_TITLE = 1061;
inline constexpr int IDC_MAGNIFY = 1080;
inline constexpr int IDC_PERCENT_EDIT = 1047;
inline constexpr int IDC_PERCENT_SIGN = 1083;
inline constexpr int IDC_ZOOM_SLIDER = 1084;
inline constexpr int IDC_ZOOM_WINDOW = 1046;
inline constexpr int IDC_FLIP_TITLE = 1062;
inline constexpr int IDC_FLIP_H_PICTURE = 1085;
inline constexpr int IDC_FLIP_V_PICTURE = 1086;
inline constexpr int IDC_FLIP_H = 1027;
inline constexpr int IDC_FLIP_V = 1028;
inline constexpr int IDC_CAMERA_TITLE = 1063;
inline constexpr int IDC_NIGHT_MODE = 1045;
inline constexpr int IDC_BACKLIGHT = 1023;
inline constexpr int IDC_FOCUS_TITLE = 1064;
inline constexpr int IDC_FOCUS_NORMAL = 1052;
inline constexpr int IDC_FOCUS_AUTO = 1053;
inline constexpr int IDC_FOCUS_MACRO = 1054;
inline constexpr int IDC_FLASH_TITLE = 1065;
inline constexpr int IDC_50HZ = 1031;
inline constexpr int IDC_60HZ = 1032;
inline constexpr int IDC_HIDDEN_CHECK = 1022;
}  // namespace advanced

namespace frames {                                 // 148
inline constexpr int IDC_ON = 1088;
inline constexpr int IDC_OFF = 1089;
inline constexpr int IDC_HIDDEN_STATIC = 1033;
inline constexpr int IDC_CANCEL_EFFECT = 1034;
inline constexpr int IDC_LIST = 1;                 // created at run time
}  // namespace frames

namespace cover {                                  // 150
inline constexpr int IDC_ON = 1090;
inline constexpr int IDC_OFF = 1091;
inline constexpr int IDC_ADD = 1049;
inline constexpr int IDC_DELETE = 1048;
inline constexpr int IDC_LIST = 1;                 // created at run time
}  // namespace cover

namespace sheet {                                  // the settings sheet's own controls
inline constexpr int IDC_DEFAULT = 10;
inline constexpr int IDC_APPLY = 0x3021;
inline constexpr int IDC_TAB0 = 1055;
inline constexpr int IDC_TAB1 = 1056;
inline constexpr int IDC_TAB2 = 1060;
}  // namespace sheet

}  // namespace res
