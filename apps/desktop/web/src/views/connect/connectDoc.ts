// The structured documentation a preset ends in: sections of steps, copyable values, checks and notes.
export type ConnectDocTone = "blue" | "green" | "amber" | "gray";

export interface ConnectDocStep {
  title: string;
  description?: string;
  bullets?: string[];
  qrCodeValue?: string;
  qrCodeLabel?: string;
}

export interface ConnectDocCopyItem {
  id: string;
  label: string;
  value: string;
  description?: string;
  display?: "terminal" | "code";
  qrCodeValue?: string;
  qrCodeLabel?: string;
}

interface SectionBase {
  title: string;
  tone: ConnectDocTone | string;
  description?: string;
}

export type ConnectDocSection = SectionBase &
  (
    | { type: "checklist"; items: string[] }
    | { type: "steps"; items: ConnectDocStep[] }
    | { type: "copy"; items: ConnectDocCopyItem[] }
    | { type: "note"; items?: string[] }
    | { type: "raw"; value: string; copyable: boolean }
  );

export interface ConnectDoc {
  title: string;
  summary: string;
  categoryLabel: string;
  chip?: string;
  /** The steps are for another device, which reaches the proxy only where it listens beyond loopback. */
  forOtherDevices?: boolean;
  sections: ConnectDocSection[];
}
