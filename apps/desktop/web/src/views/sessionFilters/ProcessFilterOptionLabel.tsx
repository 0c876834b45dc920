// A source application in a filter list: its 18 px icon and its name.
import { LocalFileIcon } from "../../components/LocalFileIcon";

export function ProcessFilterOptionLabel({ label, iconPath }: { label: string; iconPath?: string | null }) {
  return (
    <span className="process-option-label">
      <LocalFileIcon path={iconPath} name={label} size={18} radius={4} />
      <span className="process-option-name">{label}</span>
    </span>
  );
}
