// Application and device images by name, drawn from the simple-icons set (CC0 1.0) and, where that
// set has no suitable drawing, from two plain glyphs of our own. Each image is a small SVG text
// put into a data address; monochrome ones are drawn black and inverted in the dark theme.
import androidSvg from "simple-icons/icons/android.svg?raw";
import appleSvg from "simple-icons/icons/apple.svg?raw";
import appleMusicSvg from "simple-icons/icons/applemusic.svg?raw";
import chromeSvg from "simple-icons/icons/googlechrome.svg?raw";
import curlSvg from "simple-icons/icons/curl.svg?raw";
import instagramSvg from "simple-icons/icons/instagram.svg?raw";
import iosSvg from "simple-icons/icons/ios.svg?raw";
import linuxSvg from "simple-icons/icons/linux.svg?raw";
import macosSvg from "simple-icons/icons/macos.svg?raw";
import cloudMusicSvg from "simple-icons/icons/neteasecloudmusic.svg?raw";
import nodeSvg from "simple-icons/icons/nodedotjs.svg?raw";
import notionSvg from "simple-icons/icons/notion.svg?raw";
import pythonSvg from "simple-icons/icons/python.svg?raw";
import safariSvg from "simple-icons/icons/safari.svg?raw";
import tiktokSvg from "simple-icons/icons/tiktok.svg?raw";
import wechatSvg from "simple-icons/icons/wechat.svg?raw";
import xSvg from "simple-icons/icons/x.svg?raw";
import youtubeSvg from "simple-icons/icons/youtube.svg?raw";

const MONOCHROME = "000000";

/** The SVG text in the given colour, as an image address the page's policy admits. */
function imageOf(svg: string, hex: string): string {
  const coloured = svg.replace(/<title>.*?<\/title>/, "").replace("<path ", `<path fill="#${hex}" `);
  return `data:image/svg+xml,${encodeURIComponent(coloured)}`;
}

// A monitor, and a monitor with a question mark: the device types the set draws no mark for.
const MONITOR_SVG =
  '<svg viewBox="0 0 24 24" xmlns="http://www.w3.org/2000/svg"><path d="M3 4h18a1 1 0 0 1 1 1v11a1 1 0 0 1-1 1h-7v2h3v2H7v-2h3v-2H3a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1Zm1 2v9h16V6Z"/></svg>';
const UNKNOWN_DEVICE_SVG =
  '<svg viewBox="0 0 24 24" xmlns="http://www.w3.org/2000/svg"><path d="M3 4h18a1 1 0 0 1 1 1v11a1 1 0 0 1-1 1h-7v2h3v2H7v-2h3v-2H3a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1Zm1 2v9h16V6Zm8 .5a2.5 2.5 0 0 1 1.2 4.7c-.4.2-.45.35-.45.8H11.2c0-1 .3-1.6 1.1-2.1.5-.3.7-.5.7-.9a1 1 0 0 0-2 0H9.5A2.5 2.5 0 0 1 12 6.5Zm-.8 6h1.6V14h-1.6Z"/></svg>';

interface IconEntry {
  image: string;
  invertInDark: boolean;
}

const entry = (svg: string, hex: string, invertInDark = false): IconEntry => ({ image: imageOf(svg, invertInDark ? MONOCHROME : hex), invertInDark });

// In the order names are looked up in. The set has no drawing for dingtalk or chatgpt: those
// applications get their letter tile.
const APP_ICONS: ReadonlyArray<readonly [string, IconEntry]> = [
  ["curl", entry(curlSvg, "073551", true)],
  ["wechat", entry(wechatSvg, "07C160")],
  ["safari", entry(safariSvg, "006CFF")],
  ["cloudmusic", entry(cloudMusicSvg, "D43C33")],
  ["tiktok", entry(tiktokSvg, MONOCHROME, true)],
  ["chrome", entry(chromeSvg, "4285F4")],
  ["youtube", entry(youtubeSvg, "FF0000")],
  ["instagram", entry(instagramSvg, "FF0069")],
  ["applemusic", entry(appleMusicSvg, "FA243C")],
  ["apple", entry(appleSvg, MONOCHROME, true)],
  ["iphone", entry(iosSvg, "8E8E93")],
  ["twitter", entry(xSvg, MONOCHROME, true)],
  ["notion", entry(notionSvg, MONOCHROME, true)],
  ["python", entry(pythonSvg, "3776AB")],
  ["NeteaseMu", entry(cloudMusicSvg, "D43C33", true)],
  ["node", entry(nodeSvg, "5FA04E", true)],
];

export const IconsMap: Readonly<Record<string, string>> = Object.fromEntries(APP_ICONS.map(([key, icon]) => [key, icon.image]));

const DEVICE_ICONS: ReadonlyArray<readonly [string, string]> = [
  ["Windows", imageOf(MONITOR_SVG, MONOCHROME)],
  ["MacOS", imageOf(macosSvg, MONOCHROME)],
  ["Linux", imageOf(linuxSvg, MONOCHROME)],
  ["Android", imageOf(androidSvg, MONOCHROME)],
  ["iOS", imageOf(iosSvg, MONOCHROME)],
  ["iPad", imageOf(appleSvg, MONOCHROME)],
  ["Unknown", imageOf(UNKNOWN_DEVICE_SVG, MONOCHROME)],
];

export const DeviceIconsMap: Readonly<Record<string, string>> = Object.fromEntries(DEVICE_ICONS);

const INVERTED = new Set<string>([
  ...APP_ICONS.filter(([, icon]) => icon.invertInDark).map(([, icon]) => icon.image),
  ...DEVICE_ICONS.map(([, image]) => image),
]);

/** The image for a process name: the key equal to it, else the first key it contains (any case). */
export function getIconPathByAppName(name: string | null | undefined): string | undefined {
  if (!name) return undefined;
  const exact = IconsMap[name];
  if (exact) return exact;
  const lower = name.toLowerCase();
  return APP_ICONS.find(([key]) => lower.includes(key.toLowerCase()))?.[1].image;
}

/** Whether an image of these maps is a monochrome drawing to invert in the dark theme. */
export const getNeedsInvertInDarkMode = (image: string | null | undefined): boolean => !!image && INVERTED.has(image);
