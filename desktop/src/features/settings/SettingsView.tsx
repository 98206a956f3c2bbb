import type { Platform } from "../../platform";

export interface SettingsViewProps {
  readonly platform: Platform;
  /** The server address in force, as the boot check normalised it, or null. */
  readonly currentApiUrl: string | null;
  /** Saves a new server address (the text exactly as typed). */
  readonly onSaveUrl: (url: string) => void;
}

export function SettingsView(_props: SettingsViewProps) {
  return (
    <div className="workstation__content" dir="rtl">
      <h2>إعدادات المنظومة ومحطة العمل</h2>
    </div>
  );
}
