// The two controls of the tree's logic: the filter field and the Stack / Category switch.
import { SearchIcon } from "../icons";

export type TreeGrouping = "stack" | "category";

export function GroupingSwitch({ value, onChange }: { value: string; onChange: (value: TreeGrouping) => void }) {
  const buttons: { value: TreeGrouping; label: string; title: string }[] = [
    { value: "stack", label: "Stack", title: "Trunk, what is in flight, what has finished — where a branch is in the work" },
    { value: "category", label: "Category", title: "Feature, Fix, Docs — what kind of branch it is, from its name" },
  ];
  return (
    <div className="grouping" role="group" aria-label="Group branches by">
      {buttons.map((b) => (
        <button
          key={b.value}
          type="button"
          className={value === b.value ? "on" : undefined}
          aria-pressed={value === b.value}
          title={b.title}
          onClick={() => onChange(b.value)}
        >
          {b.label}
        </button>
      ))}
    </div>
  );
}

export function TreeFilterBox({ value, onChange }: { value: string; onChange: (value: string) => void }) {
  return (
    <div className="tree-filter">
      <span className="tree-filter-icon">
        <SearchIcon size={12} />
      </span>
      <input
        type="text"
        value={value}
        placeholder="Filter branches, tags, hashes"
        aria-label="Filter the repository tree"
        spellCheck={false}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape" && value !== "") {
            e.preventDefault();
            e.stopPropagation();
            e.nativeEvent.stopImmediatePropagation();
            onChange("");
          }
        }}
      />
      {value !== "" && (
        <button type="button" className="tree-filter-clear" aria-label="Clear the filter" onClick={() => onChange("")}>
          ×
        </button>
      )}
    </div>
  );
}
