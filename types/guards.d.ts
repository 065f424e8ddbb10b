// What the number tests prove about a value of any type: true means it is a number. A value already
// typed as a number matches the first form, so a false answer never narrows it to nothing.
interface NumberConstructor {
  isInteger(number: number): boolean;
  isInteger(value: unknown): value is number;
  isSafeInteger(number: number): boolean;
  isSafeInteger(value: unknown): value is number;
  isFinite(number: number): boolean;
  isFinite(value: unknown): value is number;
}
